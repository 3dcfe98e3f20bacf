#include "Castra/core/LastSvcMod.h"

#include <future>
#include <memory>
#include <thread>

#include "Castra/core/NVAppService.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {
void Log(const std::string& text) { SvcLogMsg("LAST", text); }
}  // namespace

TLastSvcMod::TLastSvcMod() : TServiceModule("LAST") {}

void TLastSvcMod::StartupFromConfig(TNVAppService&) { Startup(OWNER_NAME); }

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
    if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) {
      throw std::runtime_error("service is not running");
    }
    int port = NVAppService->ConfigValue->PortNumber;
    kovel::TKOVELServer* svr = NVAppService->Svr;
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    auto threads = FThreads;
    {
      std::lock_guard<std::mutex> lk(threads->Mutex);
      ++threads->Running;
    }
    std::thread([ScriptName, port, svr, done, threads] {
      struct Finish {
        std::shared_ptr<TScriptThreads> t;
        ~Finish() {
          std::lock_guard<std::mutex> lk(t->Mutex);
          --t->Running;
          t->Done.notify_all();
        }
      } finish{threads};
      try {
        kovel::Lines req, reply;
        kovel::BuildCmdSkel("SCRIPT", "ExecuteScript", req, false);
        kovel::AddRequestNode("Name", ScriptName, req);
        kovel::AppendXMLList({"  <List>", "    <Params>", "    </Params>", "  </List>"}, req);
        std::string usedDB, errorText;
        bool ok = kovel::PerformKOVELCmdEx(nullptr, "localhost", port, req, reply, usedDB, errorText,
                                           true, svr);
        if (ok) {
          done->set_value(std::string());
        } else {
          done->set_value(errorText.empty() ? std::string("no Success reply")
                                            : kovel::XmtReplaceXMLText(errorText, false));
        }
      } catch (const std::exception& e) {
        done->set_value(e.what());
      }
    }).detach();
    if (result.wait_for(MaxScriptWait) != std::future_status::ready) {
      Log("ServerStartEvent:*WARNING* " + ScriptName + " still runs after " +
          std::to_string(MaxScriptWait.count()) + " ms; not waiting any longer");
      return;
    }
    std::string failure = result.get();
    if (!failure.empty()) Log("ServerStartEvent:*WARNING* " + ScriptName + " failed: " + failure);
  } catch (const std::exception& e) {
    Log(std::string("ServerStartEvent:*EXCEPTION* ") + e.what());
  }
}

}  // namespace castra
