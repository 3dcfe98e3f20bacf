/*
 * Adapts a module's host for its pool; the log function keeps the bare Host pointer, so the host
 * must outlive it.
 */
#include "Castra/data/SessionPool.h"

#include "Castra/core/ModuleHost.h"

namespace castra {

TMainLoop* PoolLoopOf(TModuleHost* Host) { return Host != nullptr ? &Host->MainLoop() : nullptr; }

TPoolLog PoolLogOf(TModuleHost* Host) {
  if (Host == nullptr) return {};
  return [Host](const std::string& Module, const std::string& Text) { Host->Log(Module, Text); };
}

}  // namespace castra
