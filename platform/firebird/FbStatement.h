// TFbStatement: one SQL statement prepared on a connection inside its
// transaction, with named parameters (":p_key1") and a forward-only cursor
// over its rows. Every value is bound as a parameter; nothing is pasted
// into the SQL text.
//
//   TFbStatement q(db, tr);
//   q.Prepare("select idval from usercounter where key1 = :p_key1");
//   q.SetString("p_key1", "Default");
//   q.Execute();
//   while (q.Fetch()) use(q.AsInteger(0));
//
// Texts travel as UTF-8 (the connection's character set). Text blobs are
// read and written as strings. A statement is used by one thread at a time;
// it must end before its connection closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/time/Calendar.h"

namespace platform::fb {

class TFbConnection;
class TFbTransaction;

// Dates and times bind as platform::TCalendar (platform/time): the
// database stores the fields as they are (no time zone).

class TFbStatement {
 public:
  TFbStatement(TFbConnection& Connection, TFbTransaction& Transaction);
  ~TFbStatement();

  TFbStatement(const TFbStatement&) = delete;
  TFbStatement& operator=(const TFbStatement&) = delete;

  // Prepares the text (or the lines, joined by line breaks) in the open
  // transaction. Parameter values set before are dropped. The text the
  // statement holds already is not sent again: a statement kept for its
  // connection is prepared once and runs in any later transaction.
  void Prepare(std::string_view Sql);
  void Prepare(const std::vector<std::string>& SqlLines);

  // Parameter values by name (without the colon, any case). A name the
  // statement does not hold raises EFbError. Every parameter needs a value
  // before Execute; SetNull gives it NULL.
  void SetNull(std::string_view Name);
  void SetInt(std::string_view Name, std::int64_t Value);
  void SetDouble(std::string_view Name, double Value);
  void SetString(std::string_view Name, std::string_view Value);
  void SetTimestamp(std::string_view Name, const platform::TCalendar& Value);
  bool HasParam(std::string_view Name) const;

  // Runs the statement. A select opens its cursor; a statement that
  // returns one row of values (RETURNING, EXECUTE PROCEDURE) makes it the
  // one row Fetch gives.
  void Execute();
  // Moves to the next row; false after the last one.
  bool Fetch();
  // Closes an open cursor (also done by the next Execute).
  void Close();
  // Rows inserted, updated and deleted by the last Execute.
  long long RowsAffected();

  // Columns of the current row, counted from 0.
  int FieldCount() const;
  std::string FieldName(int Index) const;
  // The column of that name (any case), -1 when there is none.
  int FieldIndex(std::string_view Name) const;
  bool IsNull(int Index) const;
  // Conversions; NULL reads as "" or 0. AsString writes numbers in decimal
  // and times as "yyyy/mm/dd hh:nn:ss"; the integer readers raise EFbError
  // for a text that is not an integer or a value out of range.
  std::string AsString(int Index) const;
  std::int64_t AsInt64(int Index) const;
  std::int32_t AsInteger(int Index) const;
  double AsDouble(int Index) const;
  platform::TCalendar AsTimestamp(int Index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace platform::fb
