/*
 * Builds and runs the SQL for both sample tables, with TSampleTable supplying the table name and
 * whether values travel as numbers or text. Request values are bound as parameters, while table
 * names and the rules' SQL pieces are joined into the statement text. Deleting and searching share
 * one pattern: a TStoreSelection adds its conditions to the statement, and the same object binds
 * their values once the statement is prepared.
 */
#include "Castra/data/SampleStore.h"

#include "Castra/core/JobAbort.h"
#include "Castra/data/StoreSelection.h"
#include "Castra/data/StoreValues.h"
#include "kovel/Calendar.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

// The trailing space keeps the name apart from whatever clause follows, as in "delete from
// stat_data ".
std::string Table(const char* First, const TSampleTable& T) { return std::string(First) + T.Name + " "; }

}  // namespace

void AddSample(TStoreSession& S, const TRequestView& Request, const TSampleTable& T) {
  const std::string key = StoreKey(Request, "Key", S.Rules());
  // A number is no text: its column has no width.
  const std::string value = T.Numeric ? StoreDecode(Request.Raw("Value")) : StoreText(Request, "Value", S.Rules());
  const std::string stamp = kovel::XmtTrim(StoreDecode(Request.Raw("TimeStamp")));
  if (key.empty() || value.empty()) throw EJobAbort("parameter error");
  // Parsed before any statement is prepared, so a malformed number fails without touching the
  // table.
  const double number = T.Numeric ? ReadFloat(value) : 0;
  auto q = S.Query();
  const std::string first = Table("insert into ", T) + "( key_data, value_data, time_data ) ";
  if (!stamp.empty()) {
    const kovel::TCalendar time = ReadStoreTime(stamp);
    q->Prepare({first, " values ( :p_key, :p_value, :p_time ) "});
    q->SetTime("p_time", time);
  } else {
    // CurrentTime is an SQL expression placed in the text, so this form has no p_time marker and
    // none is bound.
    q->Prepare({first, std::string(" values ( :p_key, :p_value, ") + S.Rules().CurrentTime + " ) "});
  }
  q->SetString("p_key", key);
  if (T.Numeric) {
    q->SetDouble("p_value", number);
  } else {
    q->SetString("p_value", value);
  }
  q->Execute();
}

void DeleteSamples(TStoreSession& S, const TRequestView& Request, const TSampleTable& T) {
  TStoreSelection selection(Request, S.Rules());
  std::vector<std::string> sql = {Table("delete from ", T)};
  selection.AddTo(sql);
  auto q = S.Query();
  q->Prepare(sql);
  selection.Bind(*q);
  q->Execute();
}

void SearchSamples(TStoreSession& S, const TRequestView& Request, const TSampleTable& T,
                   TStoreResult& Out) {
  const std::int64_t maxList = ReadMaxList(Request);
  const bool rowsAndDirections = S.Rules().SearchRowsAndDirections;
  TStoreSelection selection(Request, S.Rules());
  std::vector<std::string> sql = {Table("select key_data, value_data, time_data from ", T)};
  selection.AddTo(sql);
  // An empty or unknown value adds no order clause, and neither do "asc" and "desc" where the
  // rules lack directions; "yes" works everywhere.
  const std::string sort = Request.Attr("sort_by_timestamp");
  if (sort == "yes" || (rowsAndDirections && sort == "asc")) sql.push_back(" order by time_data asc ");
  if (rowsAndDirections && sort == "desc") sql.push_back(" order by time_data desc ");
  const std::string rows = rowsAndDirections ? Request.Attr("rows") : std::string(),
                    rowsTo = rowsAndDirections ? Request.Attr("rows_to") : std::string();
  // The row clause must come after the ordering, since it cuts the sorted result. With rows="11"
  // and rows_to="20" the markers are bound to 11 and 20; rows_to without rows is ignored.
  std::int32_t from = 0, to = 0;
  if (!rows.empty()) {
    from = ReadInt32(rows);
    if (!rowsTo.empty()) {
      to = ReadInt32(rowsTo);
      sql.push_back(" rows :p_Rows to :p_RowsTo ");
    } else {
      sql.push_back(" rows :p_Rows ");
    }
  }
  auto q = S.Query();
  q->Prepare(sql);
  selection.Bind(*q);
  // These conditions mirror the ones that added the markers: a parameter is bound only if its
  // marker is in the statement.
  if (!rows.empty()) q->SetInt("p_Rows", from);
  if (!rows.empty() && !rowsTo.empty()) q->SetInt("p_RowsTo", to);
  q->Execute();
  WriteListReply(*q, maxList, Out, [&](TXmlElement Records) {
    TXmlElement item = Records.Add("Item");
    item.Add("Key", StoreEncode(q->AsString(0)));
    item.Add("Value", T.Numeric ? FormatFloat(q->AsDouble(1)) : StoreEncode(q->AsString(1)));
    item.Add("TimeStamp", FormatStoreTime(q->AsTime(2)));
  });
}

void ListSampleKeys(TStoreSession& S, const TRequestView& Request, const TSampleTable& T,
                    TStoreResult& Out) {
  const std::int64_t maxList = ReadMaxList(Request);
  // A prefix, whatever exact_name_match says (every key where the service
  // takes none).
  TKeyMatch key = TKeyMatch::Read(Request, "Key", false, S.Rules());
  if (!S.Rules().ListsTakePrefix) key.Key.clear();
  auto q = key.Execute(S, Table("select distinct(key_data) from ", T), "key_data");
  WriteListReply(*q, maxList, Out, [&](TXmlElement Records) { Records.Add("Item", StoreEncode(q->AsString(0))); });
}

}  // namespace castra
