// The call shapes that the script functions of COUNTER's and ORACLE's
// stores share: permanent parameters, samples (statistics data and series
// strings) and the statistics summary. Each checks the argument count,
// sends one request in-process to Class and pushes the results.
//
// Keys, values and texts travel escaped, every character kept; dates and
// time stamps travel as the script gives them and come back as the
// service writes them ("yyyy/mm/dd hh:nn:ss").
//
// Where this differs from the plain shapes a script might expect:
// - A statistics value that is not a number (or a numeric text) fails the
//   call, logged, and nothing is sent: it is never stored as 0.
// - A search or key list cut at its limit of 5000 items adds one more
//   result, true, after its tables.
// - An interval of a summary without samples has the count 0, the total 0
//   and false for its mean, maximum and minimum, so that no measured 0 is
//   mistaken for it.
#pragma once

#include "Castra/script/CallTarget.h"
#include "Castra/script/ScriptFunction.h"

namespace castra::script {

// (key[, delete]) or, without TakesDelete, (key): GetPermanentParam, true
// and the value ("" when the key is absent).
int GetPermanentData(TScriptCallFrame& F, const char* Class, bool TakesDelete, const TCallTarget& T = kThisServer);
// (key, value): UpdatePermanentParam, true.
int SetPermanentData(TScriptCallFrame& F, const char* Class, const TCallTarget& T = kThisServer);
// ([key], any count): ClearPermanentParams by prefix, true.
int ClearPermanentData(TScriptCallFrame& F, const char* Class, const TCallTarget& T = kThisServer);
// (key): IncPermanentParam or DecPermanentParam, true and the new value.
int StepPermanentData(TScriptCallFrame& F, const char* Class, const char* Command,
                      const TCallTarget& T = kThisServer);

// What a sample store is to its functions.
struct TSampleCommands {
  const char* Add;     // AddStatData
  const char* Delete;  // DeleteStatData
  const char* Search;  // SearchStatData
  const char* Keys;    // ListKeysStatData
  bool Numeric;        // values are numbers (statistics), else texts
};
extern const TSampleCommands kStatCommands;
extern const TSampleCommands kSeriesCommands;

// (key, value[, time stamp]): true.
int AddSample(TScriptCallFrame& F, const char* Class, const TSampleCommands& C, const TCallTarget& T = kThisServer);
// ([key[, to[, from]]], any count): true.
int ClearSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C,
                 const TCallTarget& T = kThisServer);
// (key, ascending, from, to, until[, rows[, rows_to]]): true, keys,
// values, time stamps. A twin takes rows (and then rows_to) only from
// numbers, since a host may stand in their place.
int SearchSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C,
                  const TCallTarget& T = kThisServer);
// ([prefix]): true and the keys.
int ListSampleKeys(TScriptCallFrame& F, const char* Class, const TSampleCommands& C,
                   const TCallTarget& T = kThisServer);
// (key, from, interval, count): true and six tables, one entry per
// interval: starts, sample counts, totals, means, maxima, minima.
int SummaryStatData(TScriptCallFrame& F, const char* Class, const TCallTarget& T = kThisServer);

}  // namespace castra::script
