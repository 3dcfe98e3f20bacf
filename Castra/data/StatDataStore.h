// Statistics data: time-stamped numeric samples filed under a key (table
// stat_data), listed, aggregated over a time range and summarised over
// consecutive intervals.
//
//   AddStatData        Key, Value (a decimal number), TimeStamp
//   DeleteStatData     the selection of StoreSelection.h
//   SearchStatData     the selection; sort_by_timestamp, rows, rows_to, maxlist
//   CalcStatData       the selection; Document/Summary of Sample, Total,
//                      MeanValue, MaxValue, MinValue
//   ListKeysStatData   Key prefix; maxlist
//   SummaryStatDataEx  Key, DateTimeFrom, Interval (seconds), Count: the
//                      five aggregates of each half-open interval
//                      [start, start + Interval), Count of them, in one
//                      transaction
//   SummaryStatData    the same items, each one a CalcStatData request of
//                      its own (SummaryStatDataByCalls)
//
// Numbers are written with at most 15 significant digits (FormatFloat);
// an aggregate over no sample is Sample 0 with the other four empty. A
// summary covers at most kMaxSummaryIntervals intervals: a larger Count
// fails before anything is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Castra/core/ModuleHost.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "kovel/Calendar.h"

namespace castra {

inline constexpr std::int32_t kMaxSummaryIntervals = 10000;

// AddStatData and DeleteStatData.
void UpdateStatDataStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                         TStoreResult& Out);
// SearchStatData, CalcStatData, ListKeysStatData and SummaryStatDataEx.
void SearchStatDataStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                         TStoreResult& Out);

// The interval summary of a request: Key (decoded, within the key width
// of Rules), exact_name_match, DateTimeFrom, Interval and Count. Raises
// EJobAbort "parameter error" when one of the last three is empty, the
// conversion error when one does not read, and EJobAbort for a Count
// above kMaxSummaryIntervals or intervals that leave the calendar.
struct TStatSummary {
  explicit TStatSummary(const TRequestView& Request, const TStoreRules& Rules = kCounterStoreRules);
  std::string Key;
  bool Exact = false;
  kovel::TCalendar Start;
  std::int32_t Interval = 0;
  std::int32_t Count = 0;
};

// One CalcStatData request (its elements and Command attributes); returns
// the call's result.
using TCalcCall =
    std::function<kovel::TSubReply(const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs)>;

// SummaryStatData: the summary block (List/Summary) built from one
// CalcStatData request per interval, run one after the other. A failed
// request raises EJobAbort "CalcStatData failed, " and its error text.
void SummaryStatDataByCalls(const TStatSummary& Summary, const TCalcCall& Calc, TXmlElement List);

// The SummaryStatData handler's reply: the summary block by CalcStatData
// requests of Module on Host's own server, then "Success".
void SummaryStatDataReply(const TStatSummary& Summary, TModuleHost& Host, const std::string& Module,
                          TReplyWriter& Reply);

}  // namespace castra
