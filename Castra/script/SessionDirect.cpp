/*
 * Hands out the host's parameter store after checking it at call time; null host, absent store and
 * offline store all give nullptr.
 */
#include "Castra/script/SessionDirect.h"

#include "Castra/core/GlobalParams.h"
#include "Castra/core/ModuleHost.h"

namespace castra {

std::shared_ptr<TGlobalParams> OnlineGlobalParams(TModuleHost* Host) {
  if (Host == nullptr) return nullptr;
  std::shared_ptr<TGlobalParams> store = Host->GlobalParams();
  return store != nullptr && store->Online() ? store : nullptr;
}

}  // namespace castra
