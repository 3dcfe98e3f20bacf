// Message numbers, time stamps, unique ids and this host's identity.

#include "kovel/Identifiers.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "kovel/Calendar.h"
#include "platform/host/HostIdentity.h"

namespace kovel {

std::tm XmtLocalTime(std::time_t t) { return platform::LocalTime(t); }

namespace {

// Each thread draws from its own generator, so draws take no lock. Every
// engine is seeded from the system's random source, mixed with the clock
// and the thread, so no two threads (or processes) share a sequence.
std::mt19937_64& Engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device source;
    const auto clock = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto thread = static_cast<std::uint64_t>(
        std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::seed_seq seq{source(), source(), source(), source(),
                      static_cast<unsigned>(clock), static_cast<unsigned>(clock >> 32),
                      static_cast<unsigned>(thread), static_cast<unsigned>(thread >> 32)};
    return std::mt19937_64(seq);
  }();
  return engine;
}

}  // namespace

unsigned XmtRandom(unsigned bound) {
  if (bound == 0) return 0;
  std::uniform_int_distribution<unsigned> dist(0, bound - 1);
  return dist(Engine());
}

std::string XmtNewMessageIDStr() { return std::to_string(XmtRandom(100000000)); }

std::string TimeStampStr() { return NowText("yyyymmddhhnnsszzz"); }

std::string XmtNewUIDStr(std::string_view PrefixStr) {
  char rnd[8];
  std::snprintf(rnd, sizeof rnd, "%05u", XmtRandom(100000));
  std::string uid(PrefixStr);
  uid += TimeStampStr();
  uid += rnd;
  return uid;
}

std::string XmtNewPackedUIDStr(std::string_view PrefixStr) {
  // Date and time come from one reading of the clock, so an id made at
  // midnight never pairs one day's date with the next day's time.
  const TCalendar s = TCalendar::Now();
  const std::uint64_t year = static_cast<std::uint64_t>(s.Year - 2000);
  const std::uint64_t packed = (year << 46) | (std::uint64_t(s.Month) << 42) | (std::uint64_t(s.Day) << 37) |
                               (std::uint64_t(s.Hour) << 32) | (std::uint64_t(s.Minute) << 26) |
                               (std::uint64_t(s.Second) << 20) | (std::uint64_t(s.Millisecond) << 10) |
                               XmtRandom(1000);
  // Fourteen upper-case hexadecimal digits, most significant first.
  std::string uid(PrefixStr);
  uid.resize(PrefixStr.size() + 14);
  for (int i = 13; i >= 0; --i) {
    uid[PrefixStr.size() + static_cast<std::size_t>(i)] = "0123456789ABCDEF"[(packed >> (4 * (13 - i))) & 0xF];
  }
  return uid;
}

std::string XmtGetHostName() {
  static const std::string name = platform::HostName();
  return name;
}

std::string XmtGetMacAddress() {
  static const std::string mac = platform::MacAddress();
  return mac;
}

}  // namespace kovel
