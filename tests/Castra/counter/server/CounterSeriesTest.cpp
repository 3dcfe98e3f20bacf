// COUNTER series strings on the real server and the local Firebird
// server: additions, the key and time selection shared with the
// statistics store, list cuts, counts, key lists and deletes.
#include <chrono>
#include <ctime>

#include "kovel/Calendar.h"
#include "support/CounterStoreServer.h"

using namespace castra_test;

namespace {

// Checks the series string commands from both ends: rows go in through AddSeriesString requests or
// straight into the series_string table, and come back through search, count and key list replies
// or a plain select. Row and Values are the two shortcuts for this, one writing behind the
// server's back and the other returning a search reply's Value texts. Several tests count or read
// the table without a key, so each relies on starting with no series rows. Within a test the order
// of calls matters, because later expectations build on rows that earlier adds and deletes left
// behind.
class SeriesServer : public CounterStoreServer {
 protected:
  // A row with a time the requests cannot give (fractions of a second).
  void Row(const std::string& Key, const std::string& Value, kovel::TCalendar Time) {
    Sql(
        "insert into series_string (key_data, value_data, time_data) values (:k, :v, :t)",
        [&](platform::fb::TFbStatement& q) {
          q.SetString("k", Key);
          q.SetString("v", Value);
          q.SetTimestamp("t", Time);
        },
        [](auto&) {});
  }
  // The texts come in the order of the reply, so a caller that compares an ordered list has to
  // pass sort_by_timestamp.
  std::vector<std::string> Values(const Elements& E, const std::vector<std::string>& Attrs = {}) {
    return Items(Ok("SearchSeriesString", E, Attrs), "List/Records", "Value");
  }
};

TEST_F(SeriesServer, AddStoresTheTextPlainAndSearchSendsItBackEscaped) {
  // Element texts arrive in the protocol's escaping; markup, Japanese text
  // and the escape forms themselves travel both ways, in Shift_JIS and in
  // UTF-8 documents, and are stored as they were meant.
  const std::string key = "温度<&>%_鍵";
  const std::string value = "値 & <tag> \"q\" [x] * 100% ～\t;";
  // One request is sent in both encodings with the same key, value and time. Both copies must be
  // kept as separate rows, and being equal they can be compared without asking for an order.
  kovel::Lines add = Request("AddSeriesString", {{"Key", Enc(key)}, {"Value", Enc(value)},
                                                  {"TimeStamp", "2024/01/31 23:59:59"}});
  EXPECT_EQ(ReplyResult(server_->Call(add)), "Success");
  EXPECT_EQ(ReplyResult(CallUtf8(add)), "Success");
  std::vector<std::string> stored;
  // Read from the table and not by a search: text stored still escaped could look right in a reply
  // if the two conversions cancelled out.
  Sql("select value_data from series_string", [](auto&) {}, [&](auto& q) { stored.push_back(q.AsString(0)); });
  EXPECT_EQ(stored, (std::vector<std::string>{value, value}));

  for (bool utf8 : {false, true}) {
    kovel::Lines req = Request("SearchSeriesString", {{"Key", Enc(key)}}, {"exact_name_match=yes"});
    kovel::Lines r = utf8 ? CallUtf8(req) : server_->Call(req);
    ASSERT_EQ(ReplyResult(r), "Success") << utf8;
    EXPECT_EQ(Items(r, "List/Records", "Key"), (std::vector<std::string>{key, key}));
    EXPECT_EQ(Items(r, "List/Records", "Value"), (std::vector<std::string>{value, value}));
    EXPECT_EQ(Items(r, "List/Records", "TimeStamp"),
              (std::vector<std::string>{"2024/01/31 23:59:59", "2024/01/31 23:59:59"}));
    EXPECT_EQ(ReplyNode(r, "BreakList"), "");
  }
}

TEST_F(SeriesServer, AddWithoutTimeStampStoresTheDatabasesTime) {
  Ok("AddSeriesString", {{"Key", "k"}, {"Value", "v"}});
  // Taken after the reply, so the stored time is normally a little earlier. The ten seconds below
  // allow for that delay in either direction, but the database and the test must share a time
  // zone.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  kovel::TCalendar stored;
  Sql("select time_data from series_string", [](auto&) {}, [&](auto& q) { stored = q.AsTimestamp(0); });
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
  t.tm_year = stored.Year - 1900;
  t.tm_mon = stored.Month - 1;
  t.tm_mday = stored.Day;
  t.tm_hour = stored.Hour;
  t.tm_min = stored.Minute;
  t.tm_sec = stored.Second;
  // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could shift
  // the result by an hour in summer.
  t.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::mktime(&t), now)), 10.0);
}

TEST_F(SeriesServer, BadInputFailsAndStoresNothing) {
  // Besides malformed texts this covers well-formed ones out of range: 30 February, hour 24, and
  // 9999999999, which is beyond 32 bits. The last case combines two upper bounds that are each
  // valid alone.
  const std::vector<Expected> cases = {
      {"AddSeriesString", {{"Value", "v"}}, {}, "Fail|parameter error"},
      {"AddSeriesString", {{"Key", "k"}}, {}, "Fail|parameter error"},
      {"AddSeriesString", {{"Key", "k"}, {"Value", "v"}, {"TimeStamp", "2024/02/30"}}, {},
       "Fail|'2024/02/30' is not a valid date and time"},
      {"AddSeriesString", {{"Key", "k"}, {"Value", "v"}, {"TimeStamp", "2024-01-01 10:00:00"}}, {},
       "Fail|'2024-01-01 10:00:00' is not a valid date and time"},
      {"SearchSeriesString", {{"Key", "k"}}, {"maxlist=ten"}, "Fail|'ten' is not a valid integer value"},
      {"SearchSeriesString", {{"Key", "k"}}, {"rows=1", "rows_to=x"}, "Fail|'x' is not a valid integer value"},
      {"SearchSeriesString", {{"Key", "k"}}, {"rows=9999999999"}, "Fail|'9999999999' is not a valid integer value"},
      {"ListKeysSeriesString", {}, {"maxlist=1.5"}, "Fail|'1.5' is not a valid integer value"},
      {"SearchSeriesString", {{"DateTimeFrom", "2024/01/01 24:00:00"}}, {},
       "Fail|'2024/01/01 24:00:00' is not a valid date and time"},
      {"DeleteSeriesString", {{"DateFrom", "01/02/2024"}}, {}, "Fail|'01/02/2024' is not a valid date and time"},
      {"DeleteSeriesString", {{"DateTo", "2024/01/02"}, {"DateTimeUntil", "2024/01/02 00:00:00"}}, {},
       "Fail|parameter error"},
  };
  // This row must exist before the failing requests run. The count of 1 afterwards shows both that
  // no bad add stored a row and that no bad delete removed one, as it would if an unreadable bound
  // were simply ignored.
  Ok("AddSeriesString", {{"Key", "k"}, {"Value", "kept"}});
  ExpectOutcomes(cases);
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString"), "Count"), "1");
  // An add is logged under the update handler's name, not under its own command.
  EXPECT_TRUE(Logged("UpdateSeriesString:*EXCEPTION* parameter error"));
  EXPECT_TRUE(Logged("IBSearchSeriesString:*EXCEPTION* 'ten' is not a valid integer value"));
}

TEST_F(SeriesServer, TimeBoundsSelectWholeDaysWholeSecondsAndExcludeTheUntilInstant) {
  Row("w", "before", {2024, 1, 30, 23, 59, 59, 0});
  Row("w", "midnight", {2024, 1, 31, 0, 0, 0, 0});
  // Half a second past 23:59:59, this row tells the bounds apart: DateTimeTo 23:59:59 covers the
  // whole second and includes it, DateTimeUntil 23:59:59 stops at the instant and leaves it out.
  Row("w", "late", {2024, 1, 31, 23, 59, 59, 500});
  Row("w", "next", {2024, 2, 1, 0, 0, 0, 0});
  // Shares the prefix "w", so it turns up wherever a selection falls back from exact to prefix
  // matching.
  Row("w2", "other key", {2024, 1, 31, 12, 0, 0, 0});
  using V = std::vector<std::string>;
  struct Case {
    Elements bounds;
    V values;
  };
  // DateTo 2024/01/31 takes "late" but not "next", which lies on the following midnight. A date
  // without a time in DateTimeUntil means that day's midnight, so 2024/02/01 also excludes "next".
  const Case cases[] = {
      {{{"DateTo", "2024/01/31"}}, {"before", "midnight", "late"}},
      {{{"DateTimeTo", "2024/01/31 23:59:59"}}, {"before", "midnight", "late"}},
      {{{"DateTimeUntil", "2024/01/31 23:59:59"}}, {"before", "midnight"}},
      {{{"DateTimeTo", "2024/01/31 23:59:58"}}, {"before", "midnight"}},
      {{{"DateFrom", "2024/01/31"}}, {"midnight", "late", "next"}},
      {{{"DateFrom", "2024/01/31 12:00:00"}}, {"midnight", "late", "next"}},  // the time is dropped
      {{{"DateTimeFrom", "2024/01/31 00:00:01"}}, {"late", "next"}},
      {{{"DateFrom", "2024/01/31"}, {"DateTo", "2024/01/31"}}, {"midnight", "late"}},
      {{{"DateTimeFrom", "2024/01/31 23:59:59"}, {"DateTimeUntil", "2024/02/01"}}, {"late"}},
      {{{"DateTo", "2023/12/31"}}, {}},
  };
  for (const Case& c : cases) {
    Elements e = {{"Key", "w"}};
    e.insert(e.end(), c.bounds.begin(), c.bounds.end());
    EXPECT_EQ(Values(e, {"exact_name_match=yes", "sort_by_timestamp=asc"}), c.values) << c.bounds[0].first;
  }
  // Texts that exclude each other.
  const Elements pairs[] = {{{"DateFrom", "2024/01/01"}, {"DateTimeFrom", "2024/01/01 00:00:00"}},
                            {{"DateTo", "2024/01/01"}, {"DateTimeTo", "2024/01/01 00:00:00"}},
                            {{"DateTo", "2024/01/01"}, {"DateTimeUntil", "2024/01/01 00:00:00"}},
                            {{"DateTimeTo", "2024/01/01 00:00:00"}, {"DateTimeUntil", "2024/01/01 00:00:00"}}};
  for (const Elements& p : pairs) {
    EXPECT_EQ(Outcome(Call("SearchSeriesString", p)), "Fail|parameter error") << p[0].first << "+" << p[1].first;
  }
  // The count reads the key alone.
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString", {{"Key", "w"}, {"DateTo", "2000/01/01"}}), "Count"), "5");
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString", {{"Key", "w"}}, {"exact_name_match=yes"}), "Count"), "4");
  // A delete takes the same selection.
  Ok("DeleteSeriesString", {{"Key", "w"}, {"DateTimeUntil", "2024/01/31 23:59:59"}}, {"exact_name_match=yes"});
  // The delete took "before" and "midnight" only. "other key" survives by its name and comes first
  // because its time is noon; sort_by_timestamp=yes sorts ascending.
  EXPECT_EQ(Values({}, {"sort_by_timestamp=yes"}), (V{"other key", "late", "next"}));
  // With neither key nor bounds the delete empties the whole store.
  Ok("DeleteSeriesString");
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString"), "Count"), "0");
}

TEST_F(SeriesServer, KeysMatchByPrefixOrExactlyAndPercentAndUnderscoreAreNoWildcards) {
  // roomXa and roomYYb are the decoys: they would match "room_a" and "room%b" if the underscore or
  // percent sign acted as an SQL wildcard.
  for (const char* key : {"room", "room1", "room_a", "roomXa", "room%b", "roomYYb", "hall"}) {
    Ok("AddSeriesString", {{"Key", Enc(key)}, {"Value", key}});
  }
  using V = std::vector<std::string>;
  auto keys = [&](const kovel::Lines& r, const std::string& field) {
    V v = Items(r, "List/Records", field);
    // No order is requested, so the keys are sorted here. The comparison is by byte, which puts %
    // before digits, digits before capitals and the underscore after them.
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(keys(Ok("SearchSeriesString", {{"Key", "room"}}), "Key"),
            (V{"room", "room%b", "room1", "roomXa", "roomYYb", "room_a"}));
  EXPECT_EQ(keys(Ok("SearchSeriesString", {{"Key", "room"}}, {"exact_name_match=yes"}), "Key"), (V{"room"}));
  EXPECT_EQ(keys(Ok("SearchSeriesString", {{"Key", "room_"}}), "Key"), (V{"room_a"}));
  EXPECT_EQ(keys(Ok("SearchSeriesString", {{"Key", Enc("room%")}}), "Key"), (V{"room%b"}));
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString", {{"Key", "room_"}}), "Count"), "1");
  EXPECT_EQ(keys(Ok("ListKeysSeriesString", {{"Key", Enc("room%")}}), ""), (V{"room%b"}));
  EXPECT_EQ(keys(Ok("ListKeysSeriesString"), ""), (V{"hall", "room", "room%b", "room1", "roomXa", "roomYYb", "room_a"}));
  Ok("DeleteSeriesString", {{"Key", "room_"}});
  // Six keys began with "room" and only room_a may go. Had the underscore matched any character,
  // just "room" itself would be left.
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString", {{"Key", "room"}}), "Count"), "5");
}

TEST_F(SeriesServer, ListsAreCutAtMaxlistAndRowRangesCountFromOneAfterTheOrder) {
  for (int i = 1; i <= 5; ++i) {
    // The value doubles as the second of the time stamp, so the values show the time order
    // directly. The single appended digit keeps the text valid only up to 9.
    Ok("AddSeriesString", {{"Key", "s"}, {"Value", std::to_string(i)},
                           {"TimeStamp", "2024/01/01 00:00:0" + std::to_string(i)}});
  }
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> attrs;
    V values;
    const char* breakList;
  };
  // BreakList is True only when rows were left out because of maxlist: 3 of 5 is a cut, 5 of 5 is
  // not, and 0 returns nothing yet still reports one. An empty maxlist sets no limit. Descending,
  // rows 2 to 4 of 5, 4, 3, 2, 1 are 4, 3, 2; rows=2 alone means the first two. The range is
  // applied before maxlist, so 2, 3, 4 is then cut to 2, 3.
  const Case cases[] = {
      {{"maxlist=3", "sort_by_timestamp=asc"}, {"1", "2", "3"}, "True"},
      {{"maxlist=5", "sort_by_timestamp=asc"}, {"1", "2", "3", "4", "5"}, ""},
      {{"maxlist=", "sort_by_timestamp=desc"}, {"5", "4", "3", "2", "1"}, ""},
      {{"maxlist=0"}, {}, "True"},
      {{"sort_by_timestamp=desc", "rows=2", "rows_to=4"}, {"4", "3", "2"}, ""},
      {{"sort_by_timestamp=yes", "rows=2"}, {"1", "2"}, ""},
      {{"sort_by_timestamp=yes", "rows=2", "rows_to=4", "maxlist=2"}, {"2", "3"}, "True"},
      {{"sort_by_timestamp=asc", "rows_to=2"}, {"1", "2", "3", "4", "5"}, ""},  // rows_to alone: ignored
  };
  for (const Case& c : cases) {
    kovel::Lines r = Ok("SearchSeriesString", {{"Key", "s"}}, c.attrs);
    EXPECT_EQ(Items(r, "List/Records", "Value"), c.values) << c.attrs[0];
    EXPECT_EQ(ReplyNode(r, "BreakList"), c.breakList) << c.attrs[0];
  }
  // Adds s0, s1 and s2 to the five rows under "s". A key list names each key once, giving four
  // entries, so maxlist=3 cuts it and maxlist=4 fits exactly.
  for (int i = 0; i < 3; ++i) Ok("AddSeriesString", {{"Key", "s" + std::to_string(i)}, {"Value", "x"}});
  kovel::Lines keys = Ok("ListKeysSeriesString", {{"Key", "s"}}, {"maxlist=3"});
  EXPECT_EQ(Items(keys).size(), 3u);
  EXPECT_EQ(ReplyNode(keys, "BreakList"), "True");
  keys = Ok("ListKeysSeriesString", {{"Key", "s"}}, {"maxlist=4"});
  EXPECT_EQ(Items(keys).size(), 4u);
  EXPECT_EQ(ReplyNode(keys, "BreakList"), "");
}

}  // namespace
