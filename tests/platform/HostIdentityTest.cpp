// This host's name and hardware address.

#include "platform/host/HostIdentity.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(HostIdentity, HostNameIsTheSystemsName) {
  // gethostname may leave out the terminating zero when it cuts a long name, so the buffer starts
  // zeroed and its last byte is held back.
  char buf[256] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(platform::HostName(), buf);
  EXPECT_FALSE(platform::HostName().empty());
}

TEST(HostIdentity, MacAddressFormat) {
  const unsigned char bytes[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
  EXPECT_EQ(platform::FormatMacAddress(bytes), "00-1A-2B-3C-4D-FE");
}

std::string ReadLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// The same choice made from /sys: interfaces in index order, loopback and
// all-zero addresses left out, the first one that is up preferred.
TEST(HostIdentity, MacAddressIsTheFirstRealInterface) {
  struct Iface {
    int index;
    unsigned flags;
    std::string mac;
  };
  std::vector<Iface> ifaces;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    // A file that cannot be read gives an empty line and is skipped here too, before stoi could
    // throw on it.
    if (ReadLine(e.path() / "addr_len") != "6") continue;
    // The kernel writes flags in hexadecimal with a 0x prefix, which stoul accepts in base 16.
    Iface i{std::stoi(ReadLine(e.path() / "ifindex")),
            static_cast<unsigned>(std::stoul(ReadLine(e.path() / "flags"), nullptr, 16)),
            ReadLine(e.path() / "address")};
    if ((i.flags & IFF_LOOPBACK) || i.mac == "00:00:00:00:00:00") continue;
    // /sys writes 00:1a:2b, while the expected form is 00-1A-2B.
    std::replace(i.mac.begin(), i.mac.end(), ':', '-');
    std::transform(i.mac.begin(), i.mac.end(), i.mac.begin(), ::toupper);
    ifaces.push_back(i);
  }
  // On an error the iterator equals the end, so the loop above ran zero times and ec is checked
  // only here.
  if (ec) GTEST_SKIP() << "no /sys/class/net";
  std::sort(ifaces.begin(), ifaces.end(), [](auto& a, auto& b) { return a.index < b.index; });
  std::string expected;
  for (const auto& i : ifaces)
    if (i.flags & IFF_UP) {
      expected = i.mac;
      break;
    }
  // With no interface up, the lowest index wins; with no interface left, MacAddress must return an
  // empty string.
  if (expected.empty() && !ifaces.empty()) expected = ifaces.front().mac;
  EXPECT_EQ(platform::MacAddress(), expected);
}

}  // namespace
