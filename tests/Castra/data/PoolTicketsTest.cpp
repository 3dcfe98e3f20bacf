// The tickets a session pool gives its reservations: counted from the
// clock's milliseconds, whole numbers from 1 to 2^31 - 1, and a pool made
// again in the process under the same name goes on past the one before,
// whatever the clock says.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "Castra/data/PoolTickets.h"

using namespace castra;

namespace {

constexpr std::uint64_t kSpan = TPoolTickets::kSpan;

TEST(PoolTickets, TicketsCountOnFromTheClockAndComeRoundWithinTheirRange) {
  const std::uint64_t clock = TPoolTickets::NowMs();
  TPoolTickets tickets("PoolTicketsTestClock", clock);
  const TPoolTicket first = tickets.Next();
  EXPECT_EQ(first, static_cast<TPoolTicket>(clock % kSpan + 1));
  EXPECT_EQ(tickets.Next(), first == std::numeric_limits<TPoolTicket>::max() ? 1 : first + 1);

  // Every count has a ticket of 1 .. 2^31 - 1, never 0 nor a negative
  // number; the largest is followed by 1.
  EXPECT_EQ(TPoolTickets::Of(0), 1);
  EXPECT_EQ(TPoolTickets::Of(kSpan - 1), std::numeric_limits<TPoolTicket>::max());
  EXPECT_EQ(TPoolTickets::Of(kSpan), 1);
  TPoolTickets atTheTop("PoolTicketsTestTop", kSpan - 2);
  EXPECT_EQ(atTheTop.Next(), std::numeric_limits<TPoolTicket>::max() - 1);
  EXPECT_EQ(atTheTop.Next(), std::numeric_limits<TPoolTicket>::max());
  EXPECT_EQ(atTheTop.Next(), 1);
  EXPECT_EQ(atTheTop.Next(), 2);
}

// A module stopped and started again within the same millisecond, or
// after a burst of more reservations than milliseconds, or with the clock
// set back: its new pool gives none of the tickets of the one before.
TEST(PoolTickets, APoolMadeAgainUnderItsNameGoesOnPastTheTicketsOfTheOneBefore) {
  const std::uint64_t clock = 5'000'000'000ULL;
  std::set<TPoolTicket> given;
  TPoolTicket last = 0;
  {
    TPoolTickets tickets("PoolTicketsTestAgain", clock);
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(given.insert(last = tickets.Next()).second);
  }
  for (std::uint64_t restart : {clock, clock + 1, clock - 60'000}) {
    TPoolTickets tickets("PoolTicketsTestAgain", restart);
    const TPoolTicket next = tickets.Next();
    EXPECT_EQ(next, last + 1) << restart;
    EXPECT_TRUE(given.insert(last = next).second) << restart;
  }
  // Another pool's counter starts from its own clock.
  TPoolTickets other("PoolTicketsTestOther", clock);
  EXPECT_EQ(other.Next(), TPoolTickets::Of(clock));
}

}  // namespace
