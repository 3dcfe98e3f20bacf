// Whether a TCP server accepts connections, asked the way its clients reach
// it: the host name is resolved to every address it has, IPv6 and IPv4, and
// each is tried in turn until one accepts. A server that listens on one
// family only (Debian's Firebird with "RemoteBindAddress = localhost" listens
// on ::1 alone where the hosts file names ::1 localhost) is found all the
// same.
#pragma once

#include <optional>
#include <string>

namespace platform::net {

struct THostPort {
  std::string Host;
  int Port = 0;
};

// Splits "host:port", "[v6-address]:port" or "v6-address:port" (the text
// after the last colon is the port). nullopt when the host is empty or the
// port is not a number from 1 to 65535.
std::optional<THostPort> SplitHostPort(const std::string& HostPort);

// True when some address of Host accepts a TCP connection on Port. The
// whole check ends within TimeoutMs; an address that refuses at once leaves
// its share of the time to the next. False when the name does not resolve.
bool AcceptsConnection(const std::string& Host, int Port, int TimeoutMs);

}  // namespace platform::net
