// COUNTER statistics data on the real server and the local Firebird
// server: samples, aggregates and their number form, interval summaries
// (in one transaction and as one request per interval), list cuts and the
// sender check.
#include <algorithm>

#include "support/CounterStoreServer.h"

using namespace castra_test;

namespace {

using V = std::vector<std::string>;

// Turns samples and replies into short strings, so that one expectation can compare a whole
// aggregate or a whole list of intervals.
class StatServer : public CounterStoreServer {
 protected:
  // Value is sent exactly as given, spaces and signs included, because the tests check how the
  // server parses it. An empty Time leaves the TimeStamp element out of the request.
  void Sample(const std::string& Key, const std::string& Value, const std::string& Time) {
    Elements e = {{"Key", Enc(Key)}, {"Value", Value}};
    if (!Time.empty()) e.push_back({"TimeStamp", Time});
    Ok("AddStatData", e);
  }
  // "Sample|Total|MeanValue|MaxValue|MinValue" of an aggregate element.
  static std::string Aggregate(const pugi::xml_node& n) {
    // A missing or empty child adds only its separator, so an aggregate over no samples reads
    // "0||||". The separator depends on the text gathered so far: if Sample itself were empty, the
    // bar after it would be missing too.
    std::string s;
    for (const char* f : {"Sample", "Total", "MeanValue", "MaxValue", "MinValue"}) {
      if (!s.empty()) s += "|";
      s += n.child(f).text().get();
    }
    return s;
  }
  std::string Calc(const Elements& E, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Ok("CalcStatData", E, Attrs);
    pugi::xml_document d;
    kovel::LoadLines(d, r);
    return Aggregate(kovel::FindPath(d, "Document/Summary"));
  }
  // "from-until:aggregate" per interval item.
  static V Intervals(const kovel::Lines& Reply) {
    // Each item carries its own bounds and aggregate children, so Aggregate works on it just as on
    // the Summary of CalcStatData. A reply without items gives an empty list.
    pugi::xml_document d;
    kovel::LoadLines(d, Reply);
    V out;
    for (pugi::xml_node i : kovel::FindPath(d, "List/Summary").children("Item")) {
      out.push_back(std::string(i.child_value("DateTimeFrom")) + "-" + i.child_value("DateTimeUntil") + ":" +
                    Aggregate(i));
    }
    return out;
  }
};

TEST_F(StatServer, AggregatesAndTheirNumberForm) {
  // Three samples at one moment under one key must all be kept: 1 + 2 + 4 = 7, and 7 / 3 is
  // written with 15 significant digits. With DateTo on the day before, none is selected and only
  // the count has a value.
  for (const char* v : {"1", "2", "4"}) Sample("t", v, "2024/01/31 12:00:00");
  EXPECT_EQ(Calc({{"Key", "t"}}), "3|7|2.33333333333333|4|1");
  EXPECT_EQ(Calc({{"Key", "t"}, {"DateTo", "2024/01/30"}}), "0||||");
  // Pairs a number as sent with the form it is returned in: surrounding spaces, a plus sign and
  // trailing zeros go, and long values are rounded to 15 significant digits, so 123456789012345678
  // becomes 1.23456789012346e+17.
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {{"0.1", "0.1"},     {" -2.50 ", "-2.5"},     {"+3", "3"},      {"1e20", "1e+20"},
               {"0.000001", "1e-06"}, {"123456789012345678", "1.23456789012346e+17"}, {"1E3", "1000"}};
  for (const auto& c : cases) {
    // Removes the sample of the previous case. The checks below expect exactly one record and a
    // count of 1.
    Ok("DeleteStatData", {{"Key", "f"}});
    Sample("f", c.value, "");
    kovel::Lines r = Ok("SearchStatData", {{"Key", "f"}});
    EXPECT_EQ(Items(r, "List/Records", "Value"), V{c.written}) << c.value;
    // With a single sample the total, mean, maximum and minimum are all that sample, so the same
    // written form must appear four times.
    EXPECT_EQ(Calc({{"Key", "f"}}), std::string("1|") + c.written + "|" + c.written + "|" + c.written + "|" + c.written)
        << c.value;
  }
}

TEST_F(StatServer, BadInputFailsAndStoresNothing) {
  const std::vector<Expected> cases = {
      {"AddStatData", {{"Key", "k"}}, {}, "Fail|parameter error"},
      {"AddStatData", {{"Value", "1"}}, {}, "Fail|parameter error"},
      {"AddStatData", {{"Key", "k"}, {"Value", "12abc"}}, {}, "Fail|'12abc' is not a valid floating point value"},
      {"AddStatData", {{"Key", "k"}, {"Value", "nan"}}, {}, "Fail|'nan' is not a valid floating point value"},
      {"AddStatData", {{"Key", "k"}, {"Value", "1e999"}}, {}, "Fail|'1e999' is not a valid floating point value"},
      {"AddStatData", {{"Key", "k"}, {"Value", "1,5"}}, {}, "Fail|'1,5' is not a valid floating point value"},
      {"AddStatData", {{"Key", "k"}, {"Value", "1"}, {"TimeStamp", "noon"}}, {}, "Fail|'noon' is not a valid date and time"},
      {"DeleteStatData", {{"DateFrom", "2024/01/01"}, {"DateTimeFrom", "2024/01/01 00:00:00"}}, {}, "Fail|parameter error"},
      {"CalcStatData", {{"DateTimeTo", "2024/01/01 00:00:00"}, {"DateTimeUntil", "2024/01/02 00:00:00"}}, {},
       "Fail|parameter error"},
      {"SearchStatData", {}, {"rows=first"}, "Fail|'first' is not a valid integer value"},
      {"ListKeysStatData", {}, {"maxlist=x"}, "Fail|'x' is not a valid integer value"},
  };
  // This one sample is the witness for the whole table. An accepted AddStatData would raise the
  // count above 1, and the DeleteStatData case names a range starting at this very moment, so
  // running it would bring the count to 0.
  Sample("k", "5", "2024/01/01 00:00:00");
  ExpectOutcomes(cases);
  EXPECT_EQ(Calc({}), "1|5|5|5|5");
}

TEST_F(StatServer, SelectionIsTheSeriesSelection) {
  // The same time rules as series strings, here through the aggregate.
  Sql("insert into stat_data (key_data, value_data, time_data) values ('w', 1, '2024-01-31 23:59:59.500')");
  // Midnight of the next day, half a second after the row inserted above. The two lie on either
  // side of the day's end that DateTo has to find.
  Sample("w", "10", "2024/02/01 00:00:00");
  Sample("w2", "100", "2024/01/31 10:00:00");
  // Without exact_name_match the key is a prefix, so "w" takes in "w2" as well. DateTo includes
  // its whole day up to 23:59:59.500, which leaves 1 and 100: total 101, mean 50.5. The 10 at
  // midnight is out.
  EXPECT_EQ(Calc({{"Key", "w"}, {"DateTo", "2024/01/31"}}), "2|101|50.5|100|1");
  EXPECT_EQ(Calc({{"Key", "w"}, {"DateTo", "2024/01/31"}}, {"exact_name_match=yes"}), "1|1|1|1|1");
  // DateTimeTo includes the whole second it names, so the row at 23:59:59.500 counts. The sample
  // of "w2" at 10:00 lies before the lower bound.
  EXPECT_EQ(Calc({{"DateTimeTo", "2024/01/31 23:59:59"}, {"DateTimeFrom", "2024/01/31 23:00:00"}}), "1|1|1|1|1");
  // DateTimeUntil stops before the second it names, so the same row is now outside and nothing is
  // left.
  EXPECT_EQ(Calc({{"DateTimeUntil", "2024/01/31 23:59:59"}, {"DateTimeFrom", "2024/01/31 23:00:00"}}), "0||||");
  // DateFrom includes midnight of its day, so this removes the 10 and leaves the 1 of the same key
  // as well as the 100 of "w2".
  Ok("DeleteStatData", {{"Key", "w"}, {"DateFrom", "2024/02/01"}}, {"exact_name_match=yes"});
  EXPECT_EQ(Calc({}), "2|101|50.5|100|1");
  // With no elements at all the selection is every sample, so this empties the table.
  Ok("DeleteStatData");
  EXPECT_EQ(Calc({}), "0||||");
}

TEST_F(StatServer, SearchAndListKeysAreCutAtMaxlist) {
  // The remainder splits the values over two keys: "s1" gets 1, 3 and 5, "s0" gets 2 and 4. The
  // second of each time stamp equals the value, so the order of the values shows the order in
  // time.
  for (int i = 1; i <= 5; ++i) Sample("s" + std::to_string(i % 2), std::to_string(i), "2024/01/01 00:00:0" + std::to_string(i));
  Sample("other", "0", "2024/01/01 00:00:00");
  // BreakList is "True" only when maxlist left something out: 3 of 5 sets it, exactly 5 of 5 does
  // not. A window from rows to rows_to counts from 1, includes both ends and does not set it,
  // although records lie outside.
  struct Case {
    std::vector<std::string> attrs;
    V values;
    const char* breakList;
  } cases[] = {
      {{"maxlist=3", "sort_by_timestamp=asc"}, {"1", "2", "3"}, "True"},
      {{"maxlist=5", "sort_by_timestamp=desc"}, {"5", "4", "3", "2", "1"}, ""},
      {{"sort_by_timestamp=asc", "rows=2", "rows_to=3"}, {"2", "3"}, ""},
  };
  for (const auto& c : cases) {
    kovel::Lines r = Ok("SearchStatData", {{"Key", "s"}}, c.attrs);
    EXPECT_EQ(Items(r, "List/Records", "Value"), c.values) << c.attrs[0];
    EXPECT_EQ(ReplyNode(r, "BreakList"), c.breakList) << c.attrs[0];
  }
  // The key "s1" has exactly three samples, so maxlist=3 is reached but cuts nothing and BreakList
  // stays empty.
  kovel::Lines r = Ok("SearchStatData", {{"Key", "s1"}}, {"sort_by_timestamp=asc", "maxlist=3"});
  EXPECT_EQ(Items(r, "List/Records", "TimeStamp"), (V{"2024/01/01 00:00:01", "2024/01/01 00:00:03", "2024/01/01 00:00:05"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "");

  V keys = Items(Ok("ListKeysStatData", {{"Key", "s"}}));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (V{"s0", "s1"}));
  // There are three distinct keys, "s0", "s1" and "other", so a limit of 2 cuts one off. Only the
  // number of items is checked, not which keys they are.
  r = Ok("ListKeysStatData", {}, {"maxlist=2"});
  EXPECT_EQ(Items(r).size(), 2u);
  EXPECT_EQ(ReplyNode(r, "BreakList"), "True");
}

TEST_F(StatServer, SummariesCoverHalfOpenIntervalsInOneTransactionOrOneRequestEach) {
  Sample("h", "1", "2024/01/01 00:00:00");
  Sample("h", "2", "2024/01/01 00:59:59");
  Sample("h", "3", "2024/01/01 01:00:00");  // the second interval only
  Sample("h", "5", "2024/01/01 03:00:00");  // after the last
  // Seen only when "h" is taken as a prefix. It falls into the third interval, which is empty for
  // the exact key.
  Sample("hx", "7", "2024/01/01 02:30:00");
  const Elements three = {{"Key", "h"}, {"DateTimeFrom", "2024/01/01 00:00:00"}, {"Interval", "3600"}, {"Count", "3"}};
  // Each interval includes its start and excludes its end. The first holds 1 and 2 (total 3, mean
  // 1.5), the sample at 01:00:00 belongs to the second alone, and the one at 03:00:00 lies just
  // past the third. An interval without samples is still listed.
  const V exact = {"2024/01/01 00:00:00-2024/01/01 01:00:00:2|3|1.5|2|1",
                   "2024/01/01 01:00:00-2024/01/01 02:00:00:1|3|3|3|3",
                   "2024/01/01 02:00:00-2024/01/01 03:00:00:0||||"};
  for (const char* command : {"SummaryStatDataEx", "SummaryStatData"}) {
    SCOPED_TRACE(command);
    kovel::Lines r = Ok(command, three, {"exact_name_match=yes"});
    EXPECT_EQ(Intervals(r), exact);
    // The two commands must agree on the figures, but only SummaryStatDataEx names a database
    // session in its reply.
    EXPECT_EQ(ReplyNode(r, "UsedDB").empty(), std::string(command) == "SummaryStatData");
    V prefix = Intervals(Ok(command, three));
    // Stops here on a wrong size, because the next line indexes the third item.
    ASSERT_EQ(prefix.size(), 3u);
    EXPECT_EQ(prefix[2], "2024/01/01 02:00:00-2024/01/01 03:00:00:1|7|7|7|7");
    // Without a key every sample counts; Count 0 or less: no items.
    EXPECT_EQ(Intervals(Ok(command, {{"DateTimeFrom", "2024/01/01 00:00:00"}, {"Interval", "86400"}, {"Count", "1"}})),
              V{"2024/01/01 00:00:00-2024/01/02 00:00:00:5|18|3.6|7|1"});
    for (const char* count : {"0", "-4"}) {
      r = Ok(command, {{"Key", "h"}, {"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}, {"Count", count}});
      EXPECT_EQ(Intervals(r), V{});
      EXPECT_EQ(DocText(r, "List/Summary"), "");
    }
    // Intervals across a month end and a leap day.
    r = Ok(command, {{"Key", "h"}, {"DateTimeFrom", "2024/02/28 12:00:00"}, {"Interval", "86400"}, {"Count", "2"}});
    EXPECT_EQ(Intervals(r), (V{"2024/02/28 12:00:00-2024/02/29 12:00:00:0||||",
                              "2024/02/29 12:00:00-2024/03/01 12:00:00:0||||"}));
  }
}

TEST_F(StatServer, SummariesRefuseBadInputAndAnUnboundedCount) {
  // Each of the three elements is left out once, then each is malformed once. In the last case
  // Count is within the limit, but 10000 intervals of 2147483647 seconds reach hundreds of
  // thousands of years ahead, so the date range refuses it.
  struct Case {
    Elements elements;
    const char* outcome;
  } cases[] = {
      {{{"Interval", "60"}, {"Count", "1"}}, "Fail|parameter error"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Count", "1"}}, "Fail|parameter error"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}}, "Fail|parameter error"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Interval", "1h"}, {"Count", "1"}}, "Fail|'1h' is not a valid integer value"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}, {"Count", "3.0"}}, "Fail|'3.0' is not a valid integer value"},
      {{{"DateTimeFrom", "1/1/2024"}, {"Interval", "60"}, {"Count", "1"}}, "Fail|'1/1/2024' is not a valid date and time"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}, {"Count", "10001"}},
       "Fail|Count 10001 exceeds the limit of 10000 intervals"},
      {{{"DateTimeFrom", "2024/01/01"}, {"Interval", "2147483647"}, {"Count", "10000"}},
       "Fail|date and time out of range"},
  };
  for (const char* command : {"SummaryStatDataEx", "SummaryStatData"}) {
    for (const auto& c : cases) {
      kovel::Lines r = Call(command, c.elements);
      EXPECT_EQ(Outcome(r), c.outcome) << command << " " << c.elements.back().second;
      EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
    }
  }
  // The most intervals a summary takes.
  kovel::Lines r = Ok("SummaryStatDataEx", {{"DateTimeFrom", "2024/01/01"}, {"Interval", "1"}, {"Count", "10000"}});
  // Together with the refused 10001 above this fixes the limit exactly: 10000 is still accepted
  // and every interval is returned.
  EXPECT_EQ(Intervals(r).size(), 10000u);
}

TEST_F(StatServer, AskingSendersAreCheckedAndTheSummaryReadsItsRequestFirst) {
  // Builds a request that asks for the permission check, then replaces its sender with one this
  // server has not been told of. It returns the raw reply because a refusal is what the test
  // expects.
  auto from = [&](const std::string& command, const Elements& e) {
    kovel::Lines req = Request(command, e, {"inquire_permission=yes"});
    kovel::SetRequestHeaderSender("intruder", "00-11-22-33-44-55", req);
    return server_->Call(req);
  };
  // Sent to every command below, whether or not its elements fit. SummaryStatDataEx would report a
  // parameter error for the missing DateTimeFrom, so its sender refusal shows that the sender is
  // checked before the elements.
  const Elements add = {{"Key", "k"}, {"Value", "1"}};
  for (const char* command : {"AddStatData", "CalcStatData", "SummaryStatDataEx", "AddSeriesString",
                              "GetDBStringList", "SearchPermanentParams"}) {
    EXPECT_EQ(Outcome(from(command, add)), "Fail|sender-host is not authorized") << command;
  }
  // SummaryStatData goes the other way round: the incomplete request is refused for its elements,
  // and only the complete one below gets as far as the sender check.
  EXPECT_EQ(Outcome(from("SummaryStatData", add)), "Fail|parameter error");
  EXPECT_EQ(Outcome(from("SummaryStatData", {{"DateTimeFrom", "2024/01/01"}, {"Interval", "1"}, {"Count", "1"}})),
            "Fail|sender-host is not authorized");
  // The AddStatData of the refused sender stored nothing.
  EXPECT_EQ(Calc({}), "0||||");
}

}  // namespace
