// The texts of the COUNTER stores: numbers in and out, and dates and times
// with the arithmetic of the time bounds and summary intervals.
#include <gtest/gtest.h>

#include "Castra/data/StoreValues.h"
#include "kovel/Calendar.h"
#include "kovel/KovelTools.h"

using namespace castra;

namespace {

// The tests feed texts to the store's readers and compare what the formatters write back, then
// move calendar values by seconds and compare the results as text. Refused numbers and
// out-of-range sums raise ERequestValue, while unreadable dates raise kovel::EConvertError.
TEST(StoreValues, FloatsReadAsDecimalNumbersAndWriteWithFifteenDigits) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"7", "7"},        {"-0.5", "-0.5"},   {" +2.50 ", "2.5"},  {"1e3", "1000"},   {"0.1", "0.1"},
      {"1e-5", "1e-05"}, {"0.0001", "0.0001"}, {"1e15", "1e+15"}, {"123456789012345", "123456789012345"},
      {"2.3333333333333335", "2.33333333333333"}, {"", nullptr}, {"1,5", nullptr}, {"0x10", nullptr},
      {"inf", nullptr},  {"nan", nullptr},   {"1e400", nullptr}, {"- 1", nullptr}, {"1.5.2", nullptr},
  };
  for (const auto& c : cases) {
    if (c.written == nullptr) {
      EXPECT_THROW(ReadFloat(c.text), ERequestValue) << c.text;
    } else {
      // Fifteen significant digits decide the form: 123456789012345 just fits and stays plain,
      // 1e15 would need sixteen and takes an exponent, and 2.3333333333333335 loses its last
      // digits.
      EXPECT_EQ(FormatFloat(ReadFloat(c.text)), c.written) << c.text;
    }
  }
  try {
    ReadFloat("12abc");
  } catch (const ERequestValue& e) {
    EXPECT_STREQ(e.what(), "'12abc' is not a valid floating point value");
  }
}

TEST(StoreValues, TimesReadAsWrittenAndMoveByCalendarSeconds) {
  // A date without a time reads as midnight; in the next line the missing seconds become 0.
  EXPECT_EQ(ReadStoreTime("2024/01/31"), (kovel::TCalendar{2024, 1, 31, 0, 0, 0, 0}));
  EXPECT_EQ(ReadStoreTime("2024/1/5 7:08"), (kovel::TCalendar{2024, 1, 5, 7, 8, 0, 0}));
  EXPECT_EQ(FormatStoreTime(ReadStoreTime("2024/01/31 23:59:59")), "2024/01/31 23:59:59");
  for (const char* bad : {"2024/02/30", "2024-01-01", "2024/01/01 25:00", "2024/01/01T00:00:00", "x", ""}) {
    EXPECT_THROW(ReadStoreTime(bad), kovel::EConvertError) << bad;
  }
  // 86400 seconds is one day, so 28 February leads to the 29th in 2024 but to 1 March in 2023.
  struct Case {
    kovel::TCalendar from;
    long long seconds;
    const char* to;
  } cases[] = {
      {{2024, 1, 31, 23, 59, 59, 500}, 1, "2024/02/01 00:00:00"},
      {{2024, 2, 28, 0, 0, 0, 0}, 86400, "2024/02/29 00:00:00"},
      {{2023, 2, 28, 0, 0, 0, 0}, 86400, "2023/03/01 00:00:00"},
      {{2024, 12, 31, 12, 0, 0, 0}, 43200, "2025/01/01 00:00:00"},
      {{2024, 1, 1, 0, 0, 0, 0}, -1, "2023/12/31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStoreTime(AddSeconds(c.from, c.seconds)), c.to) << c.to;
  // The milliseconds survive the addition, although the formatted text above leaves them out.
  EXPECT_EQ(AddSeconds({2024, 1, 1, 0, 0, 0, 250}, 1).Millisecond, 250);
  EXPECT_EQ(DateOf({2024, 1, 31, 23, 59, 59, 500}), (kovel::TCalendar{2024, 1, 31, 0, 0, 0, 0}));
  EXPECT_THROW(AddSeconds({9999, 12, 31, 23, 59, 59, 0}, 1), ERequestValue);
  EXPECT_THROW(AddSeconds({1, 1, 1, 0, 0, 0, 0}, -1), ERequestValue);
  // 1LL << 62 fits the parameter but would overflow if scaled to milliseconds, so it has to be
  // refused, not wrapped.
  EXPECT_THROW(AddSeconds({2024, 1, 1, 0, 0, 0, 0}, 1LL << 62), ERequestValue);
}

}  // namespace
