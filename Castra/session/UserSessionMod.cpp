// SESSION: handler table, life cycle, lock, direct entry points and the
// expiry timer.
// The handlers live in SessionHandlers.cpp, ParamHandlers.cpp and
// ListHandlers.cpp.

#include "Castra/session/UserSessionMod.h"

#include "Castra/core/AppConfig.h"
#include "Castra/session/SessionToken.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

constexpr long long kLockWaitMs = 1000;
// The expiry check runs once every this many module-monitor ticks.
constexpr int kMonitorTicksPerExpiryCheck = 12;

}  // namespace

namespace {

class TSessionGlobalParams : public TGlobalParams {
 public:
  explicit TSessionGlobalParams(TUserSessionMod& Mod) : FMod(Mod) {}
  bool Online() const override { return FMod.Online(); }
  std::string Get(const std::string& Key, bool AfterDelete) override {
    return FMod.DX_GetGlobalParam(Key, AfterDelete);
  }
  void Set(const std::string& Key, const std::string& Value) override { FMod.DX_SetGlobalParam(Key, Value); }
  std::string Inc(const std::string& Key) override { return FMod.DX_IncGlobalParam(Key); }
  std::string Dec(const std::string& Key) override { return FMod.DX_DecGlobalParam(Key); }
  void Delete(const std::string& Key) override { FMod.DX_DeleteGlobalParam(Key); }
  void Clear(const std::string& Key, bool ExactNameMatch) override {
    FMod.DX_ClearGlobalParam(Key, ExactNameMatch);
  }
  void Batch(const std::function<void(TGlobalParamsSteps&)>& Steps) override {
    FMod.DX_BatchGlobalParams(Steps);
  }
  bool ChannelHolds(const std::string& Channel, const std::string& String) override {
    return FMod.DX_FindGlobalStringListEx(Channel, String);
  }

 private:
  TUserSessionMod& FMod;
};

}  // namespace

TUserSessionMod::TUserSessionMod() : TServiceModule("SESSION") {
  FGlobalStore = std::make_shared<TSessionGlobalParams>(*this);
  // The certify commands and the session-parameter commands log their
  // failures under the name of the update they make.
  constexpr THandlerLog kUpdate{"UpdateDocument"};
  RegisterHandlers<TUserSessionMod>({
      {"CreateDocument", &TUserSessionMod::CreateDocument},
      {"SelectDocument", &TUserSessionMod::SelectDocument},
      {"GetDocument", &TUserSessionMod::GetDocument},
      {"DeleteDocument", &TUserSessionMod::DeleteDocument},
      {"DuplicateDocument", &TUserSessionMod::DuplicateDocument},
      {"CertifyUpdateSession", &TUserSessionMod::CertifyUpdateSession, kUpdate},
      {"CertifyNewSession", &TUserSessionMod::CertifyNewSession, kUpdate},
      {"UpdateGlobalParam", &TUserSessionMod::UpdateGlobalParam},
      {"ListParams", &TUserSessionMod::ListParams},
      {"UpdateSessionParam", &TUserSessionMod::UpdateSessionParam, kUpdate},
      {"ListSessionParams", &TUserSessionMod::ListSessionParams},
      {"UpdateSessionParamAll", &TUserSessionMod::UpdateSessionParamAll},
      {"RegisterMyAddress", &TUserSessionMod::RegisterMyAddress},
      {"ParamStringList", &TUserSessionMod::ParamStringList},
      {"ParamStringListEx", &TUserSessionMod::ParamStringListEx},
  });
}


void TUserSessionMod::AttachHost(TModuleHost& Host) {
  TServiceModule::AttachHost(Host);
  Host.OfferGlobalParams(FGlobalStore);
}

TUserSessionMod::~TUserSessionMod() {
  // A module destroyed without Shutdown must not leave its timer behind.
  StopModuleTimers();
}

void TUserSessionMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().Section<TSessionSettings>(), Host.OwnerName());
}

void TUserSessionMod::Startup(const TSessionSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  // The lock is opened at the first start and kept until the module goes:
  // the direct entry points may be waiting on it from other threads at any
  // time, so its handle never changes under them.
  if (!FLockOpen.load()) {
    OpenModuleMutex(FSessionListMutexHandle, "NVSessionLstMtx");
    FLockOpen.store(true);
  }
  {
    kovel::NamedLockGuard lock(FSessionListMutexHandle, kLockWaitMs);
    FSessionLimit = Settings.MaxSessionCount;
    FSessionTimeout = Settings.ExpirationTime;
    FUserSessions = std::make_unique<TSessionTable>();
    FGlobalParams = std::make_unique<TParamStore>();
    FMyChannelStrList = std::make_unique<TChannelStringList>();
    FReady = true;
  }
  SetOnline(true);
  // A module started on its own (the tests of the direct entry points)
  // has no main loop and no expiry check.
  if (Host() != nullptr) {
    AddModuleTimer(kMonitorTicksPerExpiryCheck * Host()->MonitorIntervalMs(),
                   [this] { SessionTimeoutTimerTimer(); });
  }
  Log("SESSION startup...");
}

void TUserSessionMod::Shutdown() {
  GoOffline();
  if (FLockOpen.load()) {
    // Direct callers from other threads may still be inside: wait for them
    // without limit rather than free what they use.
    kovel::NamedLockGuard lock(FSessionListMutexHandle, -1);
    FReady = false;
    FMyChannelStrList.reset();
    FGlobalParams.reset();
    FUserSessions.reset();
  }
  Log("SESSION shutdown.");
}

// --- lock ---

TUserSessionMod::TStoreLock::TStoreLock(TUserSessionMod& Mod) : FMod(Mod) {
  if (!FMod.FLockOpen.load()) throw EUserSessionError("WaitForSingleObject() failed");
  FMod.EnterCriticalSession();
  if (!FMod.FReady) {
    FMod.FSessionListMutexHandle.Release();
    throw EUserSessionError("WaitForSingleObject() failed");
  }
}

TUserSessionMod::TStoreLock::~TStoreLock() { FMod.FSessionListMutexHandle.Release(); }

void TUserSessionMod::EnterCriticalSession() {
  if (!FLockOpen.load()) throw EUserSessionError("WaitForSingleObject() failed");
  kovel::EnterNamedLock(FSessionListMutexHandle, kLockWaitMs);
}

void TUserSessionMod::LeaveCriticalSession() {
  if (!FSessionListMutexHandle.Release()) throw EUserSessionError("ReleaseMutex() failed");
}

bool TUserSessionMod::CheckInquireParmission(const std::string& TargetHost) {
  return TServiceModule::CheckInquireParmission(TargetHost);
}

// --- direct entry points ---

namespace {

void CheckKey(const std::string& Key) {
  if (Key.empty()) throw EUserSessionError("Key is null");
}

// The global store's operations, for a caller that holds the lock.
class TLockedGlobalSteps : public TGlobalParamsSteps {
 public:
  explicit TLockedGlobalSteps(TParamStore& Store) : FStore(Store) {}
  std::string Get(const std::string& Key, bool AfterDelete) override {
    CheckKey(Key);
    std::string value = FStore.Get(Key);
    if (AfterDelete) FStore.Delete(Key);
    return value;
  }
  void Set(const std::string& Key, const std::string& Value) override {
    CheckKey(Key);
    FStore.Set(Key, Value);
  }
  std::string Inc(const std::string& Key) override {
    CheckKey(Key);
    return FStore.Inc(Key);
  }
  void Clear(const std::string& Key, bool ExactNameMatch) override {
    if (Key.empty()) {
      FStore.Clear();
    } else if (ExactNameMatch) {
      FStore.Delete(Key);
    } else {
      FStore.ClearPrefix(Key);
    }
  }

 private:
  TParamStore& FStore;
};

}  // namespace

void TUserSessionMod::DX_SetGlobalParam(const std::string& Key, const std::string& Value) {
  TStoreLock lock(*this);
  TLockedGlobalSteps(*FGlobalParams).Set(Key, Value);
}

bool TUserSessionMod::DX_FindGlobalStringListEx(const std::string& Channel, const std::string& String) {
  if (Channel.empty() || String.empty()) throw EUserSessionError("parameter null");
  TStoreLock lock(*this);
  return FMyChannelStrList->Find(Channel, String);
}

std::string TUserSessionMod::DX_GetGlobalParam(const std::string& Key, bool after_delete) {
  TStoreLock lock(*this);
  return TLockedGlobalSteps(*FGlobalParams).Get(Key, after_delete);
}

std::string TUserSessionMod::DX_IncGlobalParam(const std::string& Key) {
  TStoreLock lock(*this);
  return TLockedGlobalSteps(*FGlobalParams).Inc(Key);
}

std::string TUserSessionMod::DX_DecGlobalParam(const std::string& Key) {
  TStoreLock lock(*this);
  CheckKey(Key);
  return FGlobalParams->Dec(Key);
}

void TUserSessionMod::DX_DeleteGlobalParam(const std::string& Key) {
  TStoreLock lock(*this);
  CheckKey(Key);
  FGlobalParams->Delete(Key);
}

void TUserSessionMod::DX_ClearGlobalParam(const std::string& Key, bool exact_name_match) {
  TStoreLock lock(*this);
  TLockedGlobalSteps(*FGlobalParams).Clear(Key, exact_name_match);
}

void TUserSessionMod::DX_BatchGlobalParams(const std::function<void(TGlobalParamsSteps&)>& Steps) {
  TStoreLock lock(*this);
  TLockedGlobalSteps steps(*FGlobalParams);
  Steps(steps);
}

// --- expiry ---

void TUserSessionMod::SessionTimeoutTimerTimer() {
  if (!Online()) return;
  try {
    TStoreLock lock(*this);
    TSessionTime now = TSessionClock::now();
    for (const auto& token : FUserSessions->Expired(now, FSessionTimeout)) {
      // The token itself is a credential: the log shows its head and
      // names whose session went.
      const TUserSessionInfo* info = FUserSessions->Find(token);
      if (info == nullptr) continue;
      Log("SessionTimeoutTimerTimer:*WARNING* timeout session found, token = " + TokenForLog(token) +
          " user = " + info->LoginName + " terminal = " + info->TerminalName);
      FUserSessions->Remove(token);
    }
  } catch (const std::exception& e) {
    Log(std::string("SessionTimeoutTimerTimer:*EXCEPTION* ") + e.what());
  }
}

}  // namespace castra
