// Permanent parameters: the server's persistent key/value store (table
// permanent_params, one row per key). Values are texts; Inc and Dec treat
// them as 32-bit counters.
//
//   UpdatePermanentParam   Key, Value: an empty Value deletes the key
//   GetPermanentParam      Key; allow_null="yes" (a missing key reads as
//                          empty), after_delete="yes" (the key is removed
//                          once read); reply Value
//   IncPermanentParam      Key: value + 1 (a missing or non-integer value
//                          counts as 0); reply Value
//   DecPermanentParam      Key: value - 1, the key removed when that is 0
//                          or less (reply Value empty then)
//   ClearPermanentParams   Key: every key beginning with it, only that key
//                          with exact_name_match="yes", every key without one
//   SearchPermanentParams  Key (prefix or exact_name_match); maxlist;
//                          List/Records items of Key and Value
//
// Every read that leads to a write locks the key's row as it reads it,
// and the key is unique in the table, so two writers never both change
// the same value from the same old one: the second fails at once (writers
// do not wait for locks). Inc refuses to go past 2147483647: the value
// stays and the command fails.
#pragma once

#include "Castra/data/StoreHandlerFrame.h"

namespace castra {

// Update, Get, Dec, Clear and Inc; the reply's Value for Get, Inc and Dec.
void UpdatePermanentParamsStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                                TStoreResult& Out);
// SearchPermanentParams.
void SearchPermanentParamsStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                                TStoreResult& Out);

}  // namespace castra
