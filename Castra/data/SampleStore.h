// The commands the two time-stamped stores share: series strings
// (table series_string, text values) and statistics data (table
// stat_data, double values). Both tables hold key_data, value_data and
// time_data; several rows may share key and time.
#pragma once

#include "Castra/data/StoreHandlerFrame.h"

namespace castra {

struct TSampleTable {
  const char* Name;  // "series_string", "stat_data"
  bool Numeric;      // value_data is a number, written in the "%g" form
};

// Add: Key and Value (decoded; either empty is "parameter error") and an
// optional TimeStamp; without one the database's current time, to the
// millisecond. A numeric Value must read as a decimal number.
void AddSample(TStoreSession& S, const TRequestView& Request, const TSampleTable& Table);
// Delete: every row of the selection (StoreSelection.h); without any
// condition, every row of the table.
void DeleteSamples(TStoreSession& S, const TRequestView& Request, const TSampleTable& Table);
// Search: the rows of the selection, optionally ordered by time
// (sort_by_timestamp "yes" or "asc", "desc") and cut to a row range
// (rows, rows_to, counted from 1 after the ordering), as List/Records
// items of Key, Value and TimeStamp, at most maxlist of them.
void SearchSamples(TStoreSession& S, const TRequestView& Request, const TSampleTable& Table,
                   TStoreResult& Out);
// ListKeys: the distinct keys beginning with Key (every key without
// one), at most maxlist.
void ListSampleKeys(TStoreSession& S, const TRequestView& Request, const TSampleTable& Table,
                    TStoreResult& Out);

}  // namespace castra
