// LAST, the start and stop event module: runs the event script
// "SERVER_START" when it starts (after every other module of the monitor's
// pass) and "SERVER_STOP" when it stops (before every other module), each
// through SCRIPT ExecuteScript. No request is routed to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Castra/core/ServiceModule.h"

namespace castra {

class TLastSvcMod : public TServiceModule {
 public:
  TLastSvcMod();

  void Startup(const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  // Runs one event script on a thread of its own and waits for it, at most
  // MaxScriptWait: a script that hangs is left running and logged, so start
  // and stop never block for ever. The outcome is only logged.
  void EventCall(const std::string& ScriptName);

  // One minute: the stop script's wait and the other modules' stops must
  // fit together in the service manager's stop time-out (120 s).
  std::chrono::milliseconds MaxScriptWait{std::chrono::seconds(60)};

  // Waits up to Timeout until no event-script thread runs any more; false
  // when one still does (a script that outlived its wait). The program ends
  // without running destructors under such a thread.
  bool WaitForScriptThreads(std::chrono::milliseconds Timeout);

 private:
  struct TScriptThreads {
    std::mutex Mutex;
    std::condition_variable Done;
    int Running = 0;
  };
  std::shared_ptr<TScriptThreads> FThreads = std::make_shared<TScriptThreads>();
};

}  // namespace castra
