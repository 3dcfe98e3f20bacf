// The MASTERS requests of the client programs: a named master (a list of
// items kept by the server) read, made, and its items added and removed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// One item of a master: its elements' names and texts, in order (the
// first is the item's key).
using TMasterItem = std::vector<std::pair<std::string, std::string>>;

// MASTERS GetMaster (MasterName): the items of Document/Master/List in
// the server's order. A master that does not exist is the server's failure.
TRequestResult<std::vector<TMasterItem>> GetMaster(const TServerLink& Link, const std::string& MasterName);
// MASTERS CreateMaster (MasterName, Description).
TRequestOutcome CreateMaster(const TServerLink& Link, const std::string& MasterName, const std::string& Description);
// MASTERS AddMasterItem (MasterName) with Document/Item holding Item's
// elements; the texts are written as text, markup and all.
TRequestOutcome AddMasterItem(const TServerLink& Link, const std::string& MasterName, const TMasterItem& Item);
// MASTERS DeleteMasterItem (MasterName, ItemFirstTagValue = Key).
TRequestOutcome DeleteMasterItem(const TServerLink& Link, const std::string& MasterName, const std::string& Key);

}  // namespace castra::client
