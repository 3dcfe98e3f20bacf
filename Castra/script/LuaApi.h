// The Lua 5.1 C API as this server uses it: Debian's C++ build of the
// library (liblua5.1-c++), whose errors are C++ exceptions, so a Lua error
// raised inside one of our functions unwinds through C++ frames with their
// destructors run. The library's own symbols keep C linkage.
#pragma once

#include <lua.hpp>
