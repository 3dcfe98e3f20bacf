// Test support: a module host of a test's own that runs its main loop on a
// thread of its own (so module timers tick) and keeps the lines logged to
// it as "<module>: <text>". Requests it sends fail unless a test host
// derived from it answers them (Send).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"

namespace castra_test {

class TLoopHost : public castra::TModuleHost {
 public:
  explicit TLoopHost(std::string Owner) : FOwner(std::move(Owner)), FLoopThread([this] { FLoop.Run(); }) {}
  ~TLoopHost() override {
    FLoop.Quit();
    FLoopThread.join();
  }

  const castra::TServerSettings& Config() const override { return FConfig; }
  castra::TMainLoop& MainLoop() override { return FLoop; }
  void Log(const std::string& Module, const std::string& Text, int = 0) override {
    std::lock_guard<std::mutex> lk(FLogMutex);
    FLog.push_back(Module + ": " + Text);
  }
  std::string OwnerName() const override { return FOwner; }
  std::string IBLibraryPath() const override { return ""; }
  castra::TCallResult Send(const std::string&, kovel::Lines&) override {
    castra::TCallResult r;
    r.ErrorText = "service not ready";
    return r;
  }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lk(FLogMutex);
    return FLog;
  }
  std::size_t LogCount(const std::string& Needle) {
    std::size_t n = 0;
    for (const auto& l : LogLines()) n += l.find(Needle) != std::string::npos;
    return n;
  }

 private:
  castra::TServerSettings FConfig;
  std::string FOwner;
  castra::TMainLoop FLoop;
  std::mutex FLogMutex;
  std::vector<std::string> FLog;
  std::thread FLoopThread;  // last: it runs FLoop
};

}  // namespace castra_test
