// The A/D buffer store: channel blocks as the devices send them, the
// summaries computed from their ring of samples, and the Data text.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Castra/alarm/AlarmADStore.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/TestSupport.h"

using namespace castra::alarm;
using castra_test::TAlarmDeviceEmulator;

namespace {

// Builds a channel the way device data arrives: 1024 samples, zero except at the given index and
// value pairs, are encoded by the emulator, parsed as channel 1 and then summarised. A wrong
// summary can therefore come from either the parsing or the calculation.
TADChannel Channel(std::uint8_t Overflow, std::uint32_t Next, std::uint32_t Trans,
                   const std::vector<std::pair<int, std::uint16_t>>& Samples) {
  std::vector<std::uint16_t> s(1024, 0);
  for (const auto& [i, v] : Samples) s[static_cast<std::size_t>(i)] = v;
  TADChannel c;
  ParseADBlock(TAlarmDeviceEmulator::ADBlock(Overflow, Next, Trans, s), 1, c);
  CalcADBuffSummary(c);
  return c;
}

}  // namespace

TEST(AlarmADStore, Summaries) {
  struct Case {
    const char* what;
    TADChannel c;
    int sample;
    long mean;
    int max, min, last;
  };
  std::vector<std::pair<int, std::uint16_t>> ring;
  // These values sum to 49776, and 49776 / 1024 is about 48.6, hence the mean of 49 expected for
  // the full ring.
  for (int i = 0; i < 1024; ++i) ring.push_back({i, static_cast<std::uint16_t>(i % 100)});
  // Samples run from Trans up to, but not including, Next, wrapping at 1024. Next 1 and Trans 1022
  // cover 1022, 1023 and 0, with mean (10 + 20 + 30) / 3 = 20. Halves round to the even number:
  // 2.5 gives 2 and 3.5 gives 4.
  const Case cases[] = {
      {"empty channel", Channel(0, 0, 0, {{5, 700}}), 0, 0, 0, 0, 0},
      {"overflow counts the whole ring; last before pointer 0 is index 1023",
       Channel(1, 0, 0, {{1023, 9}, {3, 800}}), 1024, 1, 800, 0, 9},
      {"one sample", Channel(0, 11, 10, {{10, 321}}), 1, 321, 321, 321, 321},
      {"one sample at the ring's end", Channel(0, 0, 1023, {{1023, 77}}), 1, 77, 77, 77, 77},
      {"equal pointers count the whole ring", Channel(0, 5, 5, ring), 1024, 49, 99, 0, 4},
      {"2 and 3 round to 2", Channel(0, 2, 0, {{0, 2}, {1, 3}}), 2, 2, 3, 2, 3},
      {"3 and 4 round to 4", Channel(0, 2, 0, {{0, 3}, {1, 4}}), 2, 4, 4, 3, 4},
      {"samples above 1023 leave the minimum at 1023", Channel(0, 3, 1, {{1, 2000}, {2, 3000}}), 2, 2500,
       3000, 1023, 3000},
      {"a counting run wraps the ring", Channel(0, 1, 1022, {{1022, 10}, {1023, 20}, {0, 30}}), 3, 20,
       30, 10, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c.sample, c.sample) << c.what;
    EXPECT_EQ(MeanValueOf(c.c), c.mean) << c.what;
    EXPECT_EQ(c.c.max, c.max) << c.what;
    EXPECT_EQ(c.c.min, c.min) << c.what;
    EXPECT_EQ(c.c.last, c.last) << c.what;
  }
}

TEST(AlarmADStore, PointersOutsideTheRingAreRefusedAndLeaveTheChannel) {
  TADChannel c = Channel(0, 11, 10, {{10, 5}});
  // 1024 is the first index past the ring, tried for each pointer; 0xFFFFFFFF would pass as -1 if
  // the upper limit were checked on a signed value.
  for (auto [next, trans] : {std::pair<std::uint32_t, std::uint32_t>{1024, 0}, {0, 1024}, {0xFFFFFFFF, 3}}) {
    const std::string error = castra_test::ErrorOf(
        [&] { ParseADBlock(TAlarmDeviceEmulator::ADBlock(1, next, trans, {}), 2, c); });
    EXPECT_NE(error.find("A/D pointer out of range, CH2"), std::string::npos) << error;
    // Each refused block carries a different next pointer, so 11 survives only if both pointers
    // are checked before anything is stored.
    EXPECT_EQ(c.next_wr_ptr, 11u);
    EXPECT_EQ(c.ad_buff[10], 5);
  }
}

TEST(AlarmADStore, DataTextHasFiftyTwoLinesOfTwentyValues) {
  std::vector<std::pair<int, std::uint16_t>> s;
  for (int i = 0; i < 1024; ++i) s.push_back({i, static_cast<std::uint16_t>(i)});
  const std::string text = DataText(Channel(1, 0, 0, s));
  ASSERT_EQ(text.front(), '\n');
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  // Skips the leading newline, which getline would otherwise return as an empty first line.
  std::istringstream in(text.substr(1));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 1024 values make 51 full lines (1020 values) and a last line of four, the only one without a
  // trailing comma.
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[0], "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,");
  for (std::size_t i = 0; i < 51; ++i) EXPECT_EQ(lines[i].back(), ',') << i;
  EXPECT_EQ(lines[51], "1020,1021,1022,1023");
}
