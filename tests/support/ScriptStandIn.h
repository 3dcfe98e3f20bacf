// A module in SCRIPT's place for device tests: it answers ExecuteScript
// after Hold and records every run it was asked for (script name and its
// parameters, unescaped as the script engine reads them), and how many ran
// at once at most.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "kovel/KovelTools.h"

namespace castra_test {

using Params = std::vector<std::pair<std::string, std::string>>;

class TScriptStandIn : public castra::TServiceModule {
 public:
  TScriptStandIn() : TServiceModule("SCRIPT") {
    AddHandler("ExecuteScript", [this](const castra::TRequestView& q, castra::TReplyWriter& r) {
      int n = ++Now;
      int m = Most.load();
      while (n > m && !Most.compare_exchange_weak(m, n)) {
      }
      Params p;
      for (pugi::xml_node item : q.Node("List/Params").children("Item")) {
        // As the script engine reads them.
        p.emplace_back(kovel::XmtReplaceXMLText(item.child("Key").text().get(), false),
                       kovel::XmtReplaceXMLText(item.child("Value").text().get(), false));
      }
      {
        std::lock_guard<std::mutex> lk(Mutex);
        Runs.emplace_back(q.Raw("Name"), std::move(p));
      }
      std::this_thread::sleep_for(Hold);
      --Now;
      r.Success();
    });
  }
  void StartupFromConfig(castra::TModuleHost&) override { SetOnline(true); }
  void Shutdown() override {
    SetOnline(false);
    WaitForHandlers(10000);
  }
  std::vector<std::pair<std::string, Params>> Taken() {
    std::lock_guard<std::mutex> lk(Mutex);
    return Runs;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(Mutex);
    return Runs.size();
  }

  std::mutex Mutex;
  std::vector<std::pair<std::string, Params>> Runs;
  std::chrono::microseconds Hold{0};
  std::atomic<int> Now{0}, Most{0};
};

// Waits until Pred holds (true) or Timeout passes (false).
template <class P>
bool WaitUntil(P Pred, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + Timeout;
  while (!Pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace castra_test
