/*
 * Turns the key and time texts of a request into SQL conditions with named parameters, and writes
 * the rows of an executed select up to a limit. Conditions and values travel separately: AddTo
 * extends the statement before it is prepared, and Bind sets the parameters afterwards. Both work
 * from the same stored key and bounds, so the placeholders and the values set for them agree.
 */
#include "Castra/data/StoreSelection.h"

#include "Castra/core/JobAbort.h"
#include "Castra/data/StoreValues.h"
#include "kovel/StringLists.h"

namespace castra {

void TSqlConditions::Add(const std::string& Condition) {
  // FFirst belongs to this object, not to the SQL: all conditions of one statement must go through
  // a single TSqlConditions, or a second "where" appears.
  FSql.push_back((FFirst ? " where " : " and   ") + Condition);
  FFirst = false;
}

void TKeyMatch::AddTo(TSqlConditions& Where, const char* Column) const {
  if (Key.empty()) return;
  const char* match = Exact ? " = :p_key ) " : Like ? " like :p_key escape '\\' ) " : " starting with :p_key ) ";
  Where.Add(std::string("(") + Column + match);
}

void TKeyMatch::Bind(TStoreQuery& Q) const {
  // Mirrors the test in AddTo: an empty key put no :p_key into the statement, so there is nothing
  // to set.
  if (Key.empty()) return;
  if (Exact || !Like) {
    Q.SetString("p_key", Key);
    return;
  }
  // The key as plain text, then anything after it.
  std::string pattern;
  // The key a_b% becomes a\_b\%% in the end, where only the last % is a wildcard. The backslash
  // needs escaping too, being the escape character itself.
  for (char c : Key) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  Q.SetString("p_key", pattern + "%");
}

TKeyMatch TKeyMatch::Read(const TRequestView& Request, const char* Element, bool ReadsExact,
                          const TStoreRules& Rules) {
  return {StoreKey(Request, Element, Rules), ReadsExact && Request.Option("exact_name_match"), Rules.PrefixByLike};
}

std::unique_ptr<TStoreQuery> TKeyMatch::Execute(TStoreSession& S, const std::string& First,
                                                const char* Column) const {
  std::vector<std::string> sql = {First};
  TSqlConditions where(sql);
  AddTo(where, Column);
  auto q = S.Query();
  q->Prepare(sql);
  Bind(*q);
  q->Execute();
  return q;
}

TStoreSelection::TStoreSelection(const TRequestView& Request, const TStoreRules& Rules) {
  FKey = TKeyMatch::Read(Request, "Key", true, Rules);
  const std::string dateFrom = Request.Text("DateFrom"), dateTo = Request.Text("DateTo"),
                    timeFrom = Request.Text("DateTimeFrom"), timeTo = Request.Text("DateTimeTo"),
                    timeUntil = Request.Text("DateTimeUntil");
  auto both = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty(); };
  if (both(dateFrom, timeFrom) || both(dateTo, timeTo) || both(dateTo, timeUntil) ||
      both(timeTo, timeUntil)) {
    throw EJobAbort("parameter error");
  }
  if (!dateFrom.empty()) {
    FBounds.push_back({"( time_data >= :p_DateFrom )", "p_DateFrom", DateOf(ReadStoreTime(dateFrom))});
  }
  if (!dateTo.empty()) {
    // DateTo 2024/02/28 gives time_data < 2024/02/29 00:00:00, so the whole 28th matches.
    FBounds.push_back({"( time_data < :p_DateTo )", "p_DateTo", AddSeconds(DateOf(ReadStoreTime(dateTo)), 86400)});
  }
  if (!timeFrom.empty()) {
    FBounds.push_back({"( time_data >= :p_DateTimeFrom )", "p_DateTimeFrom", ReadStoreTime(timeFrom)});
  }
  if (!timeTo.empty() && Rules.DateTimeToWholeSecond) {
    // 10:00:05 becomes < 10:00:06, which still takes a row stamped 10:00:05.999.
    FBounds.push_back({"( time_data < :p_DateTimeTo )", "p_DateTimeTo", AddSeconds(ReadStoreTime(timeTo), 1)});
  } else if (!timeTo.empty()) {
    FBounds.push_back({"( time_data <= :p_DateTimeTo )", "p_DateTimeTo", ReadStoreTime(timeTo)});
  }
  if (!timeUntil.empty()) {
    FBounds.push_back({"( time_data < :p_DateTimeUntil )", "p_DateTimeUntil", ReadStoreTime(timeUntil)});
  }
}

void TStoreSelection::AddTo(std::vector<std::string>& Sql) const {
  TSqlConditions where(Sql);
  FKey.AddTo(where, "key_data");
  for (const TBound& b : FBounds) where.Add(b.Condition);
}

void TStoreSelection::Bind(TStoreQuery& Q) const {
  FKey.Bind(Q);
  for (const TBound& b : FBounds) Q.SetTime(b.Param, b.Value);
}

void WriteListReply(TStoreQuery& Q, std::int64_t MaxList, TStoreResult& Out,
                    const std::function<void(TXmlElement Records)>& Write) {
  TXmlElement records = Out.List().Add("Records");
  std::int64_t written = 0;
  while (Q.Fetch()) {
    // Tested after a row was fetched, so BreakList means that a row really was left out: with
    // MaxList 2, two rows end the loop normally and a third sets it.
    if (written >= MaxList) {
      Q.Close();
      Out.Nodes.push_back({"BreakList", "True"});
      return;
    }
    Write(records);
    ++written;
  }
}

}  // namespace castra
