// Database string lists: named lists of strings ("channels") kept in table
// string_list, used as queues, stacks and simple sets. Entries of a channel
// are ordered by list_count; a new entry gets the channel's highest
// list_count plus 1, so the head (Shift) is the lowest and the tail (Pop)
// the highest.
//
//   AddDBStringList           Channel, String; unique_only="yes"
//   AppendDBStringList        Channel, List/Records children; before_delete="yes"
//   RemoveDBStringList        Channel, String: every equal entry
//   ClearDBStringList         Channel: every channel whose name begins with it
//   GetDBStringList           Channel; maxlist, long_list="yes", after_delete="yes"
//   ListChannelsDBStringList  Channel prefix; maxlist
//   CountDBStringList         Channel; reply Count
//   ShiftDBStringList         Channel; peek_only="yes"; reply String (the head)
//   PopDBStringList           Channel; peek_only="yes"; reply String (the tail)
//
// The numbering and the read-then-delete of Shift and Pop hold for
// concurrent writers: the table's unique key (channel, list_count) refuses
// a number taken twice, and the row Shift or Pop returns is locked when it
// is read, so it is removed by exactly one of two commands that both read
// it. After_delete removes only the entries the reply returned.
#pragma once

#include "Castra/data/StoreHandlerFrame.h"

namespace castra {

// Remove, Append, Add and Clear.
void UpdateDBStringListStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out);
// Get, ListChannels, Count, Shift and Pop (Get, Shift and Pop also delete).
void SearchDBStringListStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out);

}  // namespace castra
