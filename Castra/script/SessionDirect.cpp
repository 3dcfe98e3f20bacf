#include "Castra/script/SessionDirect.h"

#include "Castra/core/ModuleHost.h"
#include "Castra/sessions/UserSessionMod.h"

namespace castra {

TUserSessionMod* OnlineSession(TModuleHost* Host) {
  if (Host == nullptr) return nullptr;
  auto* session = dynamic_cast<TUserSessionMod*>(Host->FindModule("SESSION"));
  return session != nullptr && session->Online() ? session : nullptr;
}

}  // namespace castra
