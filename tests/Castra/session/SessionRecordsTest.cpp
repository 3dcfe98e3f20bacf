// Session tokens, date texts and the session table with its expiry rule.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Castra/session/DecimalText.h"
#include "Castra/session/SessionDates.h"
#include "Castra/session/SessionTable.h"
#include "Castra/session/SessionToken.h"

using namespace castra;
using namespace std::chrono_literals;

// Checks token generation, date text conversion and the session table directly, without a server.
// The generator is judged over 2000 tokens and the date functions by round trips and refusals. The
// table test takes one clock reading, dates its entries from it and hands the same reading to
// Expired, so the ages do not drift while it runs.
TEST(SessionToken, SixteenCharactersAndNoRepeats) {
  std::set<std::string> seen;
  const std::regex shape("ST[0-9A-F]{14}");
  for (int i = 0; i < 2000; ++i) {
    std::string t = NewSessionToken();
    ASSERT_TRUE(std::regex_match(t, shape)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(SessionDates, ReadsTheServerFormatAndRefusesTheRest) {
  TSessionTime t = StrToSessionTime("2024/02/29 23:59:58");
  EXPECT_EQ(SessionTimeToStr(t), "2024/02/29 23:59:58");
  EXPECT_EQ(SessionTimeToStr(StrToSessionTime("2024/1/5 3:04")), "2024/01/05 03:04:00");
  EXPECT_EQ(SessionTimeToStr(StrToSessionTime("2024/01/05")), "2024/01/05 00:00:00");
  // Near misses of the accepted forms: a day missing from a common year, month 13, hour 24, minute
  // 60, other separators, trailing text and digits outside ASCII.
  for (const char* bad : {"", "2023/02/29 00:00:00", "2024/13/01", "2024/01/01 24:00:00", "2024-01-01 00:00:00",
                          "2024/01/01 00:00:00x", "2024/01/01T00:00", "二〇二四/01/01", "2024/01/01 00:60"}) {
    try {
      StrToSessionTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid date and time");
    }
  }
}

TEST(SessionTable, TokensIgnoreCaseAndExpiryCountsBothDirections) {
  TSessionTable table;
  TSessionTime now = TSessionClock::now();
  auto session = [&](std::chrono::seconds age, bool indefinite) {
    TUserSessionInfo s;
    s.LastUpdate = now - age;
    s.Indefinite = indefinite;
    return s;
  };
  ASSERT_TRUE(table.Add("STAAAA", session(600s, false)));    // exactly the limit: kept
  ASSERT_TRUE(table.Add("STBBBB", session(601s, false)));    // one second over: dropped
  ASSERT_TRUE(table.Add("STCCCC", session(-3600s, false)));  // an hour ahead: dropped
  ASSERT_TRUE(table.Add("STDDDD", session(100000s, true)));  // indefinite: kept
  // Had this add replaced STBBBB with a fresh entry, the next check would no longer find it
  // expired.
  EXPECT_FALSE(table.Add("stbbbb", session(0s, false)));
  EXPECT_EQ(table.Expired(now, 600), (kovel::Lines{"STBBBB", "STCCCC"}));
  ASSERT_NE(table.StoredToken("stcccc"), nullptr);
  EXPECT_EQ(*table.StoredToken("stcccc"), "STCCCC");
  EXPECT_TRUE(table.Remove("StBbBb"));
  EXPECT_EQ(table.Find("STBBBB"), nullptr);
  // Expired only reports: of the four sessions added, just the one passed to Remove is gone.
  EXPECT_EQ(table.Count(), 3u);
}
