// The row selection the time-stamped stores (series strings, statistics
// data) share, and the walk of a list reply cut at maxlist.
//
// A selection is a key condition (the key itself with exact_name_match,
// else every key that begins with it) and up to three time bounds read
// from DateFrom, DateTo, DateTimeFrom, DateTimeTo and DateTimeUntil:
//   DateFrom       time_data >= the date at midnight
//   DateTo         time_data <  the next midnight (the whole day)
//   DateTimeFrom   time_data >= the date and time
//   DateTimeTo     time_data <  the date and time plus one second
//                  (the whole second, with its fractions); on ORACLE
//                  time_data <= the date and time

//   DateTimeUntil  time_data <  the date and time (excluded)
// DateFrom and DateTimeFrom exclude each other, and so do any two of the
// upper bounds: giving both is "parameter error".
//
// The prefix is matched with "starting with" (COUNTER) or with "like" and
// the key escaped (ORACLE): "%" and "_" in a key are plain characters
// there, as everywhere else in a key, and the index on the key serves the
// match.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castra/core/RequestView.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "Castra/data/StoreQuery.h"
#include "kovel/Calendar.h"

namespace castra {

// "where" for the first condition of a statement, "and" for the others.
class TSqlConditions {
 public:
  explicit TSqlConditions(std::vector<std::string>& Sql) : FSql(Sql) {}
  // Adds " where <Condition>" or " and   <Condition>".
  void Add(const std::string& Condition);

 private:
  std::vector<std::string>& FSql;
  bool FFirst = true;
};

// The key condition of a store: exact, or every key that begins with Key;
// nothing when Key is empty. Binds :p_key.
struct TKeyMatch {
  std::string Key;  // decoded
  bool Exact = false;
  bool Like = false;  // TStoreRules::PrefixByLike

  // The request's Element (decoded), exact with exact_name_match="yes"
  // where the command reads that option.
  static TKeyMatch Read(const TRequestView& Request, const char* Element, bool ReadsExact,
                        const TStoreRules& Rules = kCounterStoreRules);

  void AddTo(TSqlConditions& Where, const char* Column) const;
  void Bind(TStoreQuery& Q) const;
  // Runs the statement First followed by the condition on Column.
  std::unique_ptr<TStoreQuery> Execute(TStoreSession& S, const std::string& First, const char* Column) const;
};

class TStoreSelection {
 public:
  // Reads Key (decoded), exact_name_match and the five time texts;
  // raises EJobAbort "parameter error" for two texts that exclude each
  // other, and the conversion error for a time that does not read.
  explicit TStoreSelection(const TRequestView& Request, const TStoreRules& Rules = kCounterStoreRules);

  // Appends the conditions to Sql (the statement's first line already in
  // it) and binds them on the prepared query.
  void AddTo(std::vector<std::string>& Sql) const;
  void Bind(TStoreQuery& Q) const;

  const TKeyMatch& Key() const { return FKey; }

 private:
  struct TBound {
    const char* Condition;  // "( time_data >= :p_DateFrom )"
    const char* Param;
    kovel::TCalendar Value;
  };
  TKeyMatch FKey;
  std::vector<TBound> FBounds;
};

// A list reply: walks the rows of an executed select and calls Write with
// the block's List/Records element for each row, until MaxList rows are
// written; when a further row is left out, the reply says BreakList
// "True".
void WriteListReply(TStoreQuery& Q, std::int64_t MaxList, TStoreResult& Out,
                    const std::function<void(TXmlElement Records)>& Write);

}  // namespace castra
