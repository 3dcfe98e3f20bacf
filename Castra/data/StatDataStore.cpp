/*
 * Serves the commands on the stat_data table. The two entry functions pick the work by the Command
 * text: adding, deleting, searching and key listing go to the shared sample functions with kStat,
 * while aggregates are computed here from kAggregate. An interval summary can be built in two
 * ways, by SummaryStatDataEx with one query run repeatedly on the session, or by
 * SummaryStatDataByCalls with one request per interval. Both take their checked input from
 * TStatSummary and write items of the same form through IntervalItem.
 */
#include "Castra/data/StatDataStore.h"

#include "Castra/core/JobAbort.h"
#include "Castra/data/SampleStore.h"
#include "Castra/data/StoreSelection.h"
#include "Castra/data/StoreValues.h"
#include "kovel/Calendar.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

constexpr TSampleTable kStat{"stat_data", true};

const char* const kAggregate =
    "select count(value_data), sum(value_data), avg(value_data), max(value_data), min(value_data) from stat_data ";
// Same order as the columns of kAggregate, because WriteAggregate pairs them by index.
// SummaryStatDataByCalls also reads a reply's elements by these names.
const char* const kAggregateNames[] = {"Sample", "Total", "MeanValue", "MaxValue", "MinValue"};

// The five aggregate elements from the current row of an aggregate query.
void WriteAggregate(TStoreQuery& Q, TXmlElement Into) {
  const std::int64_t n = Q.Fetch() ? Q.AsInt64(0) : 0;
  Into.Add(kAggregateNames[0], n);
  // Over no rows SQL gives null for sum, avg, max and min, so those columns are read only when the
  // count is above zero.
  for (int i = 1; i < 5; ++i) Into.Add(kAggregateNames[i], n > 0 ? FormatFloat(Q.AsDouble(i)) : "");
}

void CalcStatData(TStoreSession& S, const TRequestView& Request, TStoreResult& Out) {
  TStoreSelection selection(Request, S.Rules());
  std::vector<std::string> sql = {kAggregate};
  selection.AddTo(sql);
  auto q = S.Query();
  q->Prepare(sql);
  selection.Bind(*q);
  q->Execute();
  WriteAggregate(*q, Out.Block("Document").Add("Summary"));
}

// An interval item's start and end.
TXmlElement IntervalItem(TXmlElement Summary, const kovel::TCalendar& Start, const kovel::TCalendar& End) {
  TXmlElement item = Summary.Add("Item");
  item.Add("DateTimeFrom", FormatStoreTime(Start));
  item.Add("DateTimeUntil", FormatStoreTime(End));
  return item;
}

void SummaryStatDataEx(TStoreSession& S, const TRequestView& Request, TStoreResult& Out) {
  TStatSummary summary(Request, S.Rules());
  TXmlElement list = Out.List().Add("Summary");
  std::vector<std::string> sql = {kAggregate};
  TSqlConditions where(sql);
  TKeyMatch key{summary.Key, summary.Exact, S.Rules().PrefixByLike};
  key.AddTo(where, "key_data");
  where.Add("( time_data >= :p_DateTimeFrom )");
  where.Add("( time_data < :p_DateTimeUntil )");
  // Prepared once for all intervals; each round only binds new values and executes again.
  auto q = S.Query();
  q->Prepare(sql);
  kovel::TCalendar start = summary.Start;
  for (std::int32_t i = 0; i < summary.Count; ++i) {
    const kovel::TCalendar end = AddSeconds(start, summary.Interval);
    key.Bind(*q);
    q->SetTime("p_DateTimeFrom", start);
    q->SetTime("p_DateTimeUntil", end);
    q->Execute();
    WriteAggregate(*q, IntervalItem(list, start, end));
    q->Close();
    // The next interval begins exactly where this one ended. From 10:00:00 with Interval 60, a
    // sample at 10:01:00 fails the first round's "<" and meets the second round's ">=", so it is
    // counted once.
    start = end;
  }
}

}  // namespace

TStatSummary::TStatSummary(const TRequestView& Request, const TStoreRules& Rules) {
  Key = StoreKey(Request, "Key", Rules);
  Exact = Request.Option("exact_name_match");
  const std::string from = Request.Text("DateTimeFrom"), interval = Request.Text("Interval"),
                    count = Request.Text("Count");
  if (from.empty() || interval.empty() || count.empty()) throw EJobAbort("parameter error");
  Interval = ReadInt32(interval);
  Count = ReadInt32(count);
  Start = ReadStoreTime(from);
  // Tested before the multiplication and before either summary loop runs. A Count of zero or less
  // passes, and the loops then write an empty Summary.
  if (Count > kMaxSummaryIntervals) {
    throw EJobAbort("Count " + std::to_string(Count) + " exceeds the limit of " +
                    std::to_string(kMaxSummaryIntervals) + " intervals");
  }
  // Every interval's end must be a date the database holds.
  if (Count > 0) AddSeconds(Start, static_cast<std::int64_t>(Interval) * Count);
}

void UpdateStatDataStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                         TStoreResult&) {
  if (Command == "AddStatData") AddSample(S, Request, kStat);
  if (Command == "DeleteStatData") DeleteSamples(S, Request, kStat);
}

void SearchStatDataStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                         TStoreResult& Out) {
  if (Command == "SearchStatData") SearchSamples(S, Request, kStat, Out);
  if (Command == "CalcStatData") CalcStatData(S, Request, Out);
  if (Command == "ListKeysStatData") ListSampleKeys(S, Request, kStat, Out);
  if (Command == "SummaryStatDataEx") SummaryStatDataEx(S, Request, Out);
}

void SummaryStatDataByCalls(const TStatSummary& Summary, const TCalcCall& Calc, TXmlElement List) {
  TXmlElement list = List.Add("Summary");
  kovel::TCalendar start = Summary.Start;
  for (std::int32_t i = 0; i < Summary.Count; ++i) {
    const kovel::TCalendar end = AddSeconds(start, Summary.Interval);
    // Summary.Key is held decoded, so it is encoded again to travel as a request element.
    kovel::TSubReply r = Calc({{"Key", StoreEncode(Summary.Key)},
                          {"DateTimeFrom", FormatStoreTime(start)},
                          {"DateTimeUntil", FormatStoreTime(end)}},
                         {{"exact_name_match", Summary.Exact ? "yes" : "no"}});
    // The first failed interval ends the whole summary; the items added before it stay in the
    // list.
    if (!r.Ok) throw EJobAbort("CalcStatData failed, " + r.ErrorText);
    pugi::xml_node summary = r.Path("Document/Summary");
    TXmlElement item = IntervalItem(list, start, end);
    // The texts are copied as they came, without another number conversion. An element absent from
    // the reply becomes an empty text.
    for (const char* name : kAggregateNames) item.Add(name, summary.child(name).text().get());
    start = end;
  }
}

void SummaryStatDataReply(const TStatSummary& Summary, TModuleHost& Host, const std::string& Module,
                          TReplyWriter& Reply) {
  TXmlElement list = Reply.Block("List");
  SummaryStatDataByCalls(
      Summary,
      [&](const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs) {
        return Host.Call(kovel::TSubRequest(Module, "CalcStatData").Elems(Elements).Attrs(Attrs));
      },
      list);
  // Reached only when every interval's call succeeded, since a failure leaves by exception.
  Reply.Success();
}

}  // namespace castra
