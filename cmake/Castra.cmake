# Shared build helpers.

# The version mark: one small object that holds the project's four-part
# version in the form XmtGetVersion reads back from any file.
set(CASTRA_FILE_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
configure_file(${PROJECT_SOURCE_DIR}/kovel/FileVersionMark.cpp.in
               ${PROJECT_BINARY_DIR}/generated/FileVersionMark.cpp @ONLY)
add_library(castra_version_mark OBJECT ${PROJECT_BINARY_DIR}/generated/FileVersionMark.cpp)

# castra_stamp_version(<target>): give a program or library the version mark.
function(castra_stamp_version target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:castra_version_mark>)
endfunction()

# castra_library(<name> <dir> [DEPS ...]): a static library of every .cpp in
# <dir> (not recursing), with the project root on the include path. Files
# named in CASTRA_LIBRARY_ELSEWHERE (set by the caller) are left out: they
# belong to a library of their own.
function(castra_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(srcs AND CASTRA_LIBRARY_ELSEWHERE)
    list(REMOVE_ITEM srcs ${CASTRA_LIBRARY_ELSEWHERE})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # An area with no sources yet: a library that only passes its
    # dependencies on, so the programs that link it build all the same.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# castra_test(<name> <dir> [DEPS ...]): one GoogleTest program of every .cpp in
# <dir>, each test registered with CTest.
function(castra_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CASTRA_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# castra_bench(<name> <source> [DEPS ...]): one Google Benchmark program.
function(castra_bench name src)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# castra_client_program(<target>): a client program that ships in the
# clients' package (castra-clients): the program under bin, and its
# desktop entry <target>.desktop and icon <target>.svg from its source
# folder, named castra-<target in lower case>. The target castra-clients
# builds every such program.
if(NOT TARGET castra-clients)
  add_custom_target(castra-clients)
endif()
function(castra_client_program target)
  string(TOLOWER "castra-${target}" id)
  castra_stamp_version(${target})
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT clients)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.desktop DESTINATION share/applications
          RENAME ${id}.desktop COMPONENT clients)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.svg DESTINATION share/icons/hicolor/scalable/apps
          RENAME ${id}.svg COMPONENT clients)
  add_dependencies(castra-clients ${target})
endfunction()
