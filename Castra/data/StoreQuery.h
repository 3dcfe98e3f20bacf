// The statements the stores (series strings, string lists, statistics
// data, permanent parameters) run, seen through a small interface of their
// own, so that the store logic does not depend on the database it runs on.
// TFbStoreSession (FbStoreSession.h) runs it on a session of COUNTER's
// Firebird pool, TOraStoreSession (OraStoreSession.h) on a session of
// ORACLE's pool; each names the rules of its service (TStoreRules).
//
// A query is prepared from SQL lines with named parameters (":p_key"),
// gets every parameter by name and is executed; a select is then read row
// by row with Fetch, columns counted from 0. Every value is a bound
// parameter: no text from a request is ever part of the SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/data/ColumnWidth.h"
#include "kovel/Calendar.h"

namespace castra {

// Dates and times are kovel::TCalendar: local time, no zone, to the
// millisecond.

// What the two services that keep the stores do differently: COUNTER
// speaks Firebird SQL, ORACLE Oracle SQL (which its connection's dialect
// maps for PostgreSQL), and a few commands follow rules of their service.
struct TStoreRules {
  // The database's current time stamp, for a sample added without one.
  const char* CurrentTime;
  // Appended to a select that locks the rows it reads for the rest of the
  // transaction; a row another transaction holds fails it at once.
  const char* LockRows;
  // How a key prefix is matched: "starting with :p_key", or "like :p_key
  // escape ''" with "%", "_" and "" in the key escaped. Either way the
  // key is plain text: no character of it acts as a wildcard.
  bool PrefixByLike;
  // DateTimeTo: the whole given second (time_data < the time plus one
  // second), or up to the given time itself (time_data <= the time).
  bool DateTimeToWholeSecond;
  // SearchStatData reads rows and rows_to, and sort_by_timestamp knows
  // "asc" and "desc" besides "yes".
  bool SearchRowsAndDirections;
  // ListKeysStatData and ListChannelsDBStringList take a name prefix
  // (Key, Channel); without, they list every name.
  bool ListsTakePrefix;
  // GetPermanentParam refuses an empty Key and reads after_delete.
  bool GetChecksKeyAndDeletes;
  // The widths of the name columns (key_data, channel) and of the text
  // columns (value_data of series strings and permanent parameters,
  // string_data), as the schema gives them.
  TColumnWidth KeyWidth;
  TColumnWidth TextWidth;
};

inline constexpr TStoreRules kCounterStoreRules{"CURRENT_TIMESTAMP(3)", " with lock ", false, true, true, true,
                                                true, {255}, {8000}};
inline constexpr TStoreRules kOracleStoreRules{"systimestamp", " for update nowait ", true, false, false, false,
                                               false, {255, TWidthUnit::Bytes}, {4000, TWidthUnit::Bytes}};

class TStoreQuery {
 public:
  virtual ~TStoreQuery() = default;

  // Prepares the lines (joined by line breaks); values set before are
  // dropped.
  virtual void Prepare(const std::vector<std::string>& SqlLines) = 0;
  virtual void SetString(std::string_view Name, std::string_view Value) = 0;
  virtual void SetInt(std::string_view Name, std::int64_t Value) = 0;
  virtual void SetDouble(std::string_view Name, double Value) = 0;
  virtual void SetTime(std::string_view Name, const kovel::TCalendar& Value) = 0;

  // Runs the statement; a select opens its rows.
  virtual void Execute() = 0;
  // The next row; false after the last.
  virtual bool Fetch() = 0;
  // Ends an open row walk early.
  virtual void Close() = 0;
  // Rows inserted, updated or deleted by the last Execute.
  virtual long long RowsAffected() = 0;

  // Columns of the current row. NULL reads as "" or 0.
  virtual bool IsNull(int Index) const = 0;
  virtual std::string AsString(int Index) const = 0;
  virtual std::int64_t AsInt64(int Index) const = 0;
  virtual double AsDouble(int Index) const = 0;
  virtual kovel::TCalendar AsTime(int Index) const = 0;
};

// The open transaction a store command runs in: every query of one command
// runs in it, and the caller commits or rolls it back as a whole.
class TStoreSession {
 public:
  virtual ~TStoreSession() = default;
  virtual std::unique_ptr<TStoreQuery> Query() = 0;
  // The rules of the service the session serves.
  virtual const TStoreRules& Rules() const { return kCounterStoreRules; }
};

}  // namespace castra
