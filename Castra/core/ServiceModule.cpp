#include "Castra/core/ServiceModule.h"

#include <chrono>
#include <exception>

#include "Castra/core/HostPermission.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/SettingBounds.h"
#include "kovel/EventLog.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

namespace {

// Handler calls of each module running on this thread, so that a Shutdown
// run from inside a handler does not wait for itself. Nesting is shallow
// (a handler that calls its own server in-process), so a short list does.
struct TNesting {
  const TServiceModule* Module;
  int Depth;
};
thread_local std::vector<TNesting> tlsNesting;

int& NestingOf(const TServiceModule* m) {
  for (auto& n : tlsNesting) {
    if (n.Module == m) return n.Depth;
  }
  tlsNesting.push_back({m, 0});
  return tlsNesting.back().Depth;
}

int OwnNesting(const TServiceModule* m) {
  for (const auto& n : tlsNesting) {
    if (n.Module == m) return n.Depth;
  }
  return 0;
}

}  // namespace

TServiceModule::TServiceModule(std::string ClassName) : FClassName(std::move(ClassName)) {}

TServiceModule::~TServiceModule() = default;

void TServiceModule::AddHandler(const std::string& HandlerName, THandlerFn Fn, THandlerLog Log) {
  FHandlers[HandlerName] = TEntry{HandlerName, std::move(Fn), Log};
}

bool TServiceModule::HasHandler(const std::string& HandlerName) const {
  return FHandlers.count(HandlerName) != 0;
}

std::vector<std::string> TServiceModule::HandlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : FHandlers) names.push_back(name);
  return names;
}

void TServiceModule::SetOnline(bool on) {
  FOnline.store(on);
  if (!on) {
    // Wake a waiter that checks before the last handler leaves.
    std::lock_guard<std::mutex> lk(FRunMutex);
    FRunDone.notify_all();
  }
}

const TServiceModule::TEntry* TServiceModule::FindHandler(const std::string& HandlerName) const {
  auto it = FHandlers.find(HandlerName);
  return it == FHandlers.end() ? nullptr : &it->second;
}

bool TServiceModule::CallHandler(const std::string& HandlerName, const TRequestView& Request,
                                 TReplyWriter& Reply) {
  const TEntry* entry = FindHandler(HandlerName);
  if (entry == nullptr) {
    throw std::logic_error("no handler " + HandlerName + " in module " + FClassName);
  }
  return CallHandler(*entry, Request, Reply);
}

bool TServiceModule::CallHandler(const TEntry& Handler, const TRequestView& Request, TReplyWriter& Reply) {
  // Counted in first, then the flag: a Shutdown clears the flag before it
  // counts, so one of the two sees the other.
  FRunning.fetch_add(1);
  if (!FOnline.load()) {
    HandlerDone();
    return false;
  }
  ++NestingOf(this);
  struct Leave {
    TServiceModule* m;
    ~Leave() {
      --NestingOf(m);
      m->HandlerDone();
    }
  } leave{this};
  RunFramed(Handler, Request, Reply);
  return true;
}

void TServiceModule::HandlerDone() {
  FRunning.fetch_sub(1);
  // Only a stopping module has anyone waiting.
  if (!FOnline.load()) {
    std::lock_guard<std::mutex> lk(FRunMutex);
    FRunDone.notify_all();
  }
}

void TServiceModule::RunFramed(const TEntry& Entry, const TRequestView& Request, TReplyWriter& Reply) {
  const std::string msgId = Request.MsgID();
  Reply.Start(msgId);
  std::string text, code = FFailCode;
  bool logged = true, refused = false;
  try {
    Entry.Fn(Request, Reply);
    return;
  } catch (const ETransportFault&) {
    throw;
  } catch (const EJobAbort& e) {
    text = e.what();
    if (e.Code()) code = *e.Code();
    logged = e.Logged();
    refused = e.Refusal();
  } catch (const std::exception& e) {
    text = e.what();
  }
  const char* op = Entry.Log.Op ? Entry.Log.Op : Entry.Name.c_str();
  if (refused) {
    // A refusal is no failure of the module: it is logged as what it is,
    // whatever the entry says of its failures.
    Log(std::string(op) + ":*WARNING* refused: " + text, Entry.Log.Level);
  } else if (logged && !Entry.Log.Quiet) {
    Log(std::string(op) + ":*EXCEPTION* " + Entry.Log.Lead + text, Entry.Log.Level);
  }
  // Results the handler had written are dropped: a failed reply carries
  // none of them.
  Reply.Start(msgId);
  Reply.Fail(text, code);
}

void TServiceModule::Start(TModuleHost& Host) {
  try {
    StartupFromConfig(Host);
  } catch (const platform::EThreadRefused& e) {
    if (!e.Module().empty()) throw;  // named already
    Log(std::string("Startup:*ERROR* ") + e.what());
    throw platform::EThreadRefused(e.Thread(), e.Reason(), FLogName.empty() ? FClassName : FLogName);
  }
}

std::string TServiceModule::PoolStartFailure(const std::string& Reason) const {
  std::string reason;
  for (std::size_t i = 0; i < Reason.size(); ++i) {
    if (Reason[i] != '\r' && Reason[i] != '\n') {
      reason += Reason[i];
    } else if (i + 1 < Reason.size() && Reason[i + 1] != '\r' && Reason[i + 1] != '\n' && !reason.empty()) {
      reason += "; ";
    }
  }
  return (FLogName.empty() ? FClassName : FLogName) +
         ": Initialaization failed. database: " + reason;
}

void TServiceModule::Log(const std::string& Text, int Level) const {
  const std::string& module = FLogName.empty() ? FClassName : FLogName;
  if (FHost != nullptr) {
    FHost->Log(module, Text, Level);
  } else {
    kovel::EventLog(Text, module, Level);
  }
}

int TServiceModule::BoundedSetting(const std::string& Setting, int Value, int Min, int Max) const {
  return BoundSetting(Setting, Value, Min, Max, [this](const std::string& Why) { Log("Startup:*WARNING* " + Why); });
}

int TServiceModule::PoolSize(const std::string& Setting, int Value) const {
  // A pool of 0 is a pool the file asked to have nothing in it; a size
  // below 0 makes the same empty pool.
  return BoundedSetting(Setting, Value, 0, PoolSizeCeiling());
}

std::string TServiceModule::RequestSender(const TRequestView& Request) const {
  if (FHost == nullptr) return Request.Path("Header/Sender/HostName");
  return castra::RequestSender(*FHost, Request);
}

bool TServiceModule::CheckInquireParmission(const std::string& Sender) const {
  if (FHost == nullptr) return false;
  return castra::CheckInquireParmission(*FHost, Sender, FLogName.empty() ? FClassName : FLogName);
}

bool TServiceModule::SenderPermitted(const TRequestView& Request) const {
  return !Request.InquirePermission() || CheckInquireParmission(RequestSender(Request));
}

void TServiceModule::OpenModuleMutex(platform::NamedMutex& M, const std::string& Suffix) {
  if (M.IsOpen()) return;
  std::string name = FOwnerName + Suffix;
  M = platform::NamedMutex(name);
  if (!M.IsOpen()) throw std::runtime_error("could not create mutex, " + name);
}

int TServiceModule::AddModuleTimer(int IntervalMs, std::function<void()> OnTimer) {
  if (FHost == nullptr) throw std::logic_error(FClassName + ": a timer needs the module's host");
  // The loop itself drops what a tick raises: say it here.
  auto tick = [this, OnTimer = std::move(OnTimer)] {
    try {
      OnTimer();
    } catch (const std::exception& e) {
      Log(std::string("ModuleTimer:*EXCEPTION* ") + e.what());
    }
  };
  int id = FHost->MainLoop().AddTimer(IntervalMs, std::move(tick), true);
  FTimers.push_back(id);
  return id;
}

void TServiceModule::StopModuleTimers() {
  if (FHost == nullptr) return;
  for (int id : FTimers) FHost->MainLoop().RemoveTimerAndWait(id);
  FTimers.clear();
}

void TServiceModule::GoOffline(int MaxWaitMs) {
  SetOnline(false);
  StopModuleTimers();
  // What the handlers use must not go while one of them runs: wait on,
  // saying so each time the wait runs long.
  while (!WaitForHandlers(MaxWaitMs)) {
    Log("Shutdown:*WARNING* a handler still runs after " + std::to_string(MaxWaitMs) +
            " ms; waiting for it",
        7);
  }
}

bool TServiceModule::WaitForHandlers(int MaxWaitMs) {
  const int own = OwnNesting(this);
  std::unique_lock<std::mutex> lk(FRunMutex);
  return FRunDone.wait_for(lk, std::chrono::milliseconds(MaxWaitMs),
                           [&] { return FRunning.load() <= own; });
}

void TUnavailableModule::StartupFromConfig(TModuleHost&) {
  throw std::runtime_error(ClassName() + " service is not available in this build");
}

void TUnavailableModule::Shutdown() { SetOnline(false); }

}  // namespace castra
