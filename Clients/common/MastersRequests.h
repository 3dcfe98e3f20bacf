// The MASTERS requests of the client programs: whether a master exists,
// its items, a new master, and the addition and removal of one item. A master's items are records of
// named texts whose first element is the item's key.
#pragma once

#include <optional>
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
  bool operator==(const TMasterItem&) const = default;
};
struct TMaster {
  std::string LastUpdate;  // the master's time stamp (Reply/LastUpdate)
  std::vector<TMasterItem> Items;  // Document/Master/List/Item, in order
};
// MASTERS GetMaster (MasterName).
TRequestResult<TMaster> GetMaster(const TServerLink& Link, const std::string& MasterName);
// True when Outcome (of GetMaster) is the server's answer that it has no
// master MasterName; any other failure (no reply, a stop, another error)
// says nothing of the master.
bool IsNoSuchMaster(const TRequestOutcome& Outcome, const std::string& MasterName);

// MASTERS CreateMaster (MasterName, Description).
TRequestOutcome CreateMaster(const TServerLink& Link, const std::string& MasterName, const std::string& Description);
// MASTERS AddMasterItem (MasterName) with Document/Item holding Item's
// elements; the texts are written as text, markup and all.
TRequestOutcome AddMasterItem(const TServerLink& Link, const std::string& MasterName, const TMasterItem& Item);

// MASTERS DeleteMasterItem (MasterName, ItemFirstTagValue) with silent="yes"
// or "no"; without Silent, no attribute (the server's own default).
TRequestOutcome DeleteMasterItem(const TServerLink& Link, const std::string& MasterName,
                                 const std::string& ItemFirstTagValue, std::optional<bool> Silent = std::nullopt);

}  // namespace castra::client
