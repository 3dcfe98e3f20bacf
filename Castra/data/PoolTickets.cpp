#include "Castra/data/PoolTickets.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace castra {

namespace {

// Where the counters of the pools of this process stopped, by pool name:
// the count of the first ticket none of them has given.
struct TLeftOff {
  std::mutex lock;
  std::map<std::string, std::uint64_t> next;
};

TLeftOff& LeftOff() {
  static TLeftOff* left = new TLeftOff;  // never destroyed: pools may go at exit
  return *left;
}

}  // namespace

std::uint64_t TPoolTickets::NowMs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

TPoolTickets::TPoolTickets(std::string Name, std::uint64_t ClockMs) : FName(std::move(Name)), FPosition(ClockMs) {
  TLeftOff& left = LeftOff();
  std::lock_guard<std::mutex> lk(left.lock);
  auto it = left.next.find(FName);
  if (it != left.next.end()) FPosition = std::max(FPosition, it->second);
}

TPoolTickets::~TPoolTickets() {
  TLeftOff& left = LeftOff();
  std::lock_guard<std::mutex> lk(left.lock);
  std::uint64_t& next = left.next[FName];
  next = std::max(next, FPosition);
}

TPoolTicket TPoolTickets::Next() { return Of(FPosition++); }

}  // namespace castra
