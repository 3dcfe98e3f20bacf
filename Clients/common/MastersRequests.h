// The MASTERS requests of the client programs: whether a master exists,
// its items, and the removal of one item. A master's items are records of
// named texts whose first element is the item's key.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// MASTERS MasterExist (MasterName): Ok when the master exists; a failure
// (also "no such master") otherwise.
TRequestOutcome MasterExist(const TServerLink& Link, const std::string& MasterName);

// One item of a master: its elements (name, text as sent), in order.
struct TMasterItem {
  std::vector<std::pair<std::string, std::string>> Fields;
  // The text of Name ("" when the item has none).
  std::string operator[](const std::string& Name) const;
};
struct TMaster {
  std::string LastUpdate;  // the master's time stamp (Reply/LastUpdate)
  std::vector<TMasterItem> Items;  // Document/Master/List/Item, in order
};
// MASTERS GetMaster (MasterName).
TRequestResult<TMaster> GetMaster(const TServerLink& Link, const std::string& MasterName);

// MASTERS DeleteMasterItem (MasterName, ItemFirstTagValue) with silent="yes"
// or "no".
TRequestOutcome DeleteMasterItem(const TServerLink& Link, const std::string& MasterName,
                                 const std::string& ItemFirstTagValue, bool Silent);

}  // namespace castra::client
