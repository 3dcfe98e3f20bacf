// The server's modules, created once in their fixed order and kept for the
// process's lifetime; creating a module starts nothing. Services whose
// modules are not part of this build stand as TUnavailableModule.
#pragma once

#include <memory>
#include <vector>

#include "Castra/core/ServiceModule.h"

namespace castra {

class TBasicSvcMod;
class TLastSvcMod;
class TMsgBackupMod;

struct TServerModules {
  std::vector<std::unique_ptr<TServiceModule>> Owned;
  // The creation order, with nullptr at the service object's own place.
  std::vector<TServiceModule*> CreationOrder;
  TBasicSvcMod* Basic = nullptr;
  TMsgBackupMod* MsgBackup = nullptr;
  TLastSvcMod* Last = nullptr;
};

TServerModules CreateServerModules();

}  // namespace castra
