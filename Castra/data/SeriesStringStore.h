// Series strings: time-stamped texts filed under a key (table
// series_string). Every addition is a new row; rows are selected, counted
// and deleted by key (exact or by prefix) and time range.
//
//   AddSeriesString       Key, Value, TimeStamp
//   DeleteSeriesString    the selection of StoreSelection.h
//   SearchSeriesString    the selection; sort_by_timestamp, rows, rows_to, maxlist
//   CountSeriesString     Key (exact_name_match); reply Count
//   ListKeysSeriesString  Key prefix; maxlist
//
// A command name the handler does not know does nothing and succeeds.
#pragma once

#include "Castra/data/StoreHandlerFrame.h"

namespace castra {

// AddSeriesString and DeleteSeriesString.
void UpdateSeriesStringStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out);
// SearchSeriesString, CountSeriesString and ListKeysSeriesString.
void SearchSeriesStringStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out);

}  // namespace castra
