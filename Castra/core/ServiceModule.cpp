#include "Castra/core/ServiceModule.h"

#include <chrono>
#include <stdexcept>

namespace castra {

namespace {
// Nesting depth of handler calls per module on this thread, so that a
// Shutdown run from inside a handler does not wait for itself.
thread_local std::map<const TServiceModule*, int> tlsDepth;
}  // namespace

TServiceModule::TServiceModule(std::string ClassName) : FClassName(std::move(ClassName)) {}

TServiceModule::~TServiceModule() = default;

void TServiceModule::RegisterHandler(const std::string& HandlerName, TRequestHandler Handler) {
  FHandlers[HandlerName] = std::move(Handler);
}

bool TServiceModule::HasHandler(const std::string& HandlerName) const {
  return FHandlers.count(HandlerName) != 0;
}

bool TServiceModule::CallHandler(const std::string& HandlerName, pugi::xml_document& Request,
                                 kovel::Lines& Reply) {
  auto it = FHandlers.find(HandlerName);
  if (it == FHandlers.end()) {
    throw std::logic_error("no handler " + HandlerName + " in module " + FClassName);
  }
  {
    std::lock_guard<std::mutex> lk(FRunMutex);
    // Checked under the lock: a Shutdown that cleared the flag either sees
    // this call in FRunning and waits for it, or this call sees the flag.
    if (!FOnline.load()) return false;
    ++FRunning;
  }
  ++tlsDepth[this];
  struct Leave {
    TServiceModule* m;
    ~Leave() {
      if (--tlsDepth[m] == 0) tlsDepth.erase(m);
      std::lock_guard<std::mutex> lk(m->FRunMutex);
      --m->FRunning;
      m->FRunDone.notify_all();
    }
  } leave{this};
  it->second(Request, Reply);
  return true;
}

void TServiceModule::WaitForHandlers(int MaxWaitMs) {
  int own = 0;
  if (auto it = tlsDepth.find(this); it != tlsDepth.end()) own = it->second;
  std::unique_lock<std::mutex> lk(FRunMutex);
  // SetOnline(false) came before this lock, so no new call can begin.
  FRunDone.wait_for(lk, std::chrono::milliseconds(MaxWaitMs), [&] { return FRunning <= own; });
}

void TUnavailableModule::StartupFromConfig(TNVAppService&) {
  throw std::runtime_error(ClassName() + " service is not available in this build");
}

void TUnavailableModule::Shutdown() { SetOnline(false); }

}  // namespace castra
