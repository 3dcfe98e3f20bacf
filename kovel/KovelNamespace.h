// The protocol's namespace URI: the same in every program, in the server's
// configuration file and in the master and device files.
#pragma once

namespace kovel {

inline constexpr const char* KOVEL_NAMESPACE = "http://www.norvane.jp/kovel";

}  // namespace kovel
