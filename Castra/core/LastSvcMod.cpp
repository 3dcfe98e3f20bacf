/*
 * Runs an event script at start and at stop by calling SCRIPT from a separate thread and waiting a
 * limited time for the outcome. EventCall and the thread share a promise and a running count
 * through shared pointers, so both outlast a call that stopped waiting. WaitForScriptThreads
 * watches the same count.
 */
#include "Castra/core/LastSvcMod.h"

#include <future>
#include <memory>
#include <thread>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

TLastSvcMod::TLastSvcMod() : TServiceModule("LAST") {}

void TLastSvcMod::StartupFromConfig(TModuleHost& Host) {
  // The host is attached before Startup, whose EventCall needs it; without one the script is not
  // run and only an exception is logged.
  AttachHost(Host);
  Startup(Host.OwnerName());
}

void TLastSvcMod::Startup(const std::string& OwnerName) {
  FOwnerName = OwnerName;
  EventCall("SERVER_START");
  SetOnline(true);
  Log("LAST startup...");
}

void TLastSvcMod::Shutdown() {
  EventCall("SERVER_STOP");
  SetOnline(false);
  Log("LAST shutdown.");
}

bool TLastSvcMod::WaitForScriptThreads(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> lk(FThreads->Mutex);
  return FThreads->Done.wait_for(lk, Timeout, [this] { return FThreads->Running == 0; });
}

void TLastSvcMod::EventCall(const std::string& ScriptName) {
  try {
    TModuleHost* host = Host();
    if (host == nullptr) throw std::runtime_error("service is not running");
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    auto threads = FThreads;
    {
      std::lock_guard<std::mutex> lk(threads->Mutex);
      // Counted before the thread exists, so WaitForScriptThreads cannot see zero between its
      // start and its first step.
      ++threads->Running;
    }
    auto run = [ScriptName, host, done, threads] {
      struct Finish {
        std::shared_ptr<TScriptThreads> t;
        ~Finish() {
          std::lock_guard<std::mutex> lk(t->Mutex);
          --t->Running;
          t->Done.notify_all();
        }
      } finish{threads};
      // Finish is declared ahead of this block, so the count falls after the outcome is set, on
      // success and failure alike.
      try {
        // An event script gets an empty parameter list.
        kovel::TSubRequest req("SCRIPT", "ExecuteScript");
        req.Elem("Name", ScriptName);
        req.Block("List").append_child("Params");
        kovel::TSubReply r = host->Call(req);
        if (r.Ok) {
          // An empty text stands for success; anything else is the failure text that EventCall
          // logs.
          done->set_value(std::string());
        } else {
          done->set_value(r.Failure());
        }
      } catch (const std::exception& e) {
        done->set_value(e.what());
      }
    };
    try {
      StartThread("the thread of the event script " + ScriptName, std::move(run)).detach();
    } catch (...) {
      // No thread to spare: nothing runs, so nothing is counted.
      std::lock_guard<std::mutex> lk(threads->Mutex);
      --threads->Running;
      threads->Done.notify_all();
      throw;
    }
    if (result.wait_for(MaxScriptWait) != std::future_status::ready) {
      Log("ServerStartEvent:*WARNING* " + ScriptName + " still runs after " +
          std::to_string(MaxScriptWait.count()) + " ms; not waiting any longer");
      // The detached thread keeps its own share of the promise, so a late outcome is still set but
      // nobody reads it.
      return;
    }
    std::string failure = result.get();
    if (!failure.empty()) Log("ServerStartEvent:*WARNING* " + ScriptName + " failed: " + failure);
  } catch (const std::exception& e) {
    Log(std::string("ServerStartEvent:*EXCEPTION* ") + e.what());
  }
}

}  // namespace castra
