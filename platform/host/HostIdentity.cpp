// Host name and hardware address, read from the system on each call.

#include "platform/host/HostIdentity.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace platform {

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string FormatMacAddress(const unsigned char bytes[6]) {
  char out[18];
  std::snprintf(out, sizeof out, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5]);
  return out;
}

std::string MacAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  // An interface that is up wins over one that is down (a spare virtual
  // device, say); among equals the first listed wins.
  std::string up, down;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
    if (ifa->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
    if (ll->sll_halen != 6) continue;
    bool allZero = true;
    for (int i = 0; i < 6; ++i)
      if (ll->sll_addr[i] != 0) allZero = false;
    if (allZero) continue;
    std::string& slot = (ifa->ifa_flags & IFF_UP) ? up : down;
    if (slot.empty()) slot = FormatMacAddress(ll->sll_addr);
    if (!up.empty()) break;
  }
  freeifaddrs(list);
  return up.empty() ? down : up;
}

}  // namespace platform
