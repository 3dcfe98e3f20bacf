# The Debian package of the server (cpack -G DEB in the build folder, or
# scripts/build-package.sh): the server, castra-dbinit, the schema and the
# systemd units (NVAppService, NVLogService), installed below /usr, the log
# service's settings in /etc/castra/Norvane, with maintainer scripts that make the
# service's user, its home in /var/lib/castra and the databases.

install(DIRECTORY ${PROJECT_SOURCE_DIR}/schema/ DESTINATION share/castra/schema
        FILES_MATCHING PATTERN "*.sql")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME castra)
set(CPACK_PACKAGE_VERSION "${CASTRA_FILE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Castra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Castra device and data server (service NVAppService)")
set(CPACK_PACKAGE_DESCRIPTION
    "The device and data server for plants: it gathers data from field devices, keeps counters, \
series and master data in Firebird databases and XML files, manages users and sessions, \
and answers over its encrypted XML protocol KOVEL (TCP port 27101).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with the package's prefix itself (and a staging DESTDIR),
# so that the paths written into the unit are those of the installed system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Castra maintainers <root@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; the database
# server and adduser (for the service's user) are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "firebird3.0-server, adduser")

set(CASTRA_PKG_BINDIR "${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
set(CASTRA_PKG_SCHEMADIR "${CPACK_PACKAGING_INSTALL_PREFIX}/share/castra/schema")
set(CASTRA_PKG_SCRIPTDIR "${CPACK_PACKAGING_INSTALL_PREFIX}/share/castra/scripts")
set(pkg_dir ${PROJECT_SOURCE_DIR}/Castra/package)
configure_file(${pkg_dir}/postinst.in ${PROJECT_BINARY_DIR}/package/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# The log service's settings file is the site's: an upgrade keeps its edits.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/package/postinst ${pkg_dir}/prerm ${pkg_dir}/postrm ${pkg_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The server's package holds the default component only; the client
# programs (component "clients") go into a second package, castra-clients,
# made from CPackClientsConfig.cmake (cpack --config): the programs under
# /usr/bin, their desktop entries and icons, the Qt runtime found by
# dpkg-shlibdeps, and the Japanese fonts the programs name.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackClientsConfig.cmake.in
               ${PROJECT_BINARY_DIR}/CPackClientsConfig.cmake @ONLY)
# The command library's header and link name: castra-clients-dev.
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackClientsDevConfig.cmake.in
               ${PROJECT_BINARY_DIR}/CPackClientsDevConfig.cmake @ONLY)

include(CPack)

