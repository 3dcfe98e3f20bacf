// The frame every service module of the server fits.
//
// A module is created once, when the program starts, and lives as long as
// the process. The module monitor starts it (StartupFromConfig, with the
// host it serves in) when its online switch is on and stops it (Shutdown)
// when the switch is off; the dispatcher calls its handlers only while its
// online flag is set. All of a module's resources are made in Startup and
// released in Shutdown.
//
// Handlers. A module declares its handlers once, in one table of handler
// name and member function (RegisterHandlers); the routing table in
// RoutingTable.cpp maps command names onto those handler names, and a test
// holds the two together. Every handler runs in the same frame
// (CallHandler): the reply skeleton to the request first, then the
// handler, and a failure it raises turned into the module's "Fail" reply
// (its text, the module's error code or the one EJobAbort carries) with
// the log line "<handler>:*EXCEPTION* <text>" (THandlerLog; none for an
// EJobAbort::Answered). A handler therefore only reads its request, does
// its work and writes its results; it answers "Success" itself, and logs
// nothing about its own failure.
//
// Life cycle helpers: the module's named mutex with the standard texts,
// timers on the host's main loop that the module owns and that stop before
// it goes, and GoOffline, which clears the online flag and waits for the
// handlers still running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Castra/core/ErrorCodes.h"
#include "Castra/core/JobAbort.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "platform/sync/ThreadStart.h"

namespace platform {
class NamedMutex;
}

namespace castra {

class TSettingsSection;

// A failure the frame does not answer: it leaves the dispatcher, and the
// transport answers the exchange with its error line ("E7"), as the
// protocol does for a request whose header does not read. Raise it only
// where the protocol says so.
class ETransportFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the frame logs a failure of one handler:
// "<Op>:*EXCEPTION* <Lead><text>" at Level, unless the entry is Quiet or the
// failure is an EJobAbort::Answered; an EJobAbort::Refused as
// "<Op>:*WARNING* refused: <text>" at Level, Quiet or not.
struct THandlerLog {
  const char* Op = nullptr;  // the name before ":*EXCEPTION*"; nullptr: the handler's name
  int Level = 0;             // 7 for the handlers whose failures are logged at level 7
  bool Quiet = false;        // no failure of the handler is logged
  const char* Lead = "";     // the words before the failure's text ("msg = ")
};

// The handlers whose every failure is an everyday answer, or is logged by
// the code below them in words of its own: no failure line at all.
inline constexpr THandlerLog kQuiet{nullptr, 0, true};

// A handler: the request to read and the reply to write.
using THandlerFn = std::function<void(const TRequestView& Request, TReplyWriter& Reply)>;

class TServiceModule {
 public:
  // ClassName: the request class ("COUNTER"); "" for modules without
  // requests (message backup, LAST).
  explicit TServiceModule(std::string ClassName);
  virtual ~TServiceModule();

  TServiceModule(const TServiceModule&) = delete;
  TServiceModule& operator=(const TServiceModule&) = delete;

  const std::string& ClassName() const { return FClassName; }

  // The online flag: set at the end of a successful start, cleared by
  // Shutdown. The dispatcher routes requests only while it is set.
  bool Online() const { return FOnline.load(); }
  // The online switch: the state the module should be in.
  bool OnlineSwitch() const { return FOnlineSwitch.load(); }
  void SetOnlineSwitch(bool on) { FOnlineSwitch.store(on); }

  // The host the module serves in, handed over when the module joins the
  // server (before any start) and again at each start. A module that
  // offers the host an interface of its own (SESSION's global parameters)
  // does so here.
  virtual void AttachHost(TModuleHost& Host) { FHost = &Host; }

  // Starts the module with the settings its host's configuration gives it.
  // Implementations call AttachHost(Host) first. Raises std::exception with
  // a message on failure, leaving the module offline.
  virtual void StartupFromConfig(TModuleHost& Host) = 0;
  // The sections of the configuration file the module reads, added to the
  // host's settings before any module starts: its own first (its settings
  // struct's table, e.g. &TCounterSettings::Section()), then any other
  // module's it reads too. Empty for a module without settings.
  virtual std::vector<const TSettingsSection*> SettingsSections() const { return {}; }
  // Releases what the start made and clears the online flag.
  virtual void Shutdown() = 0;

  // StartupFromConfig as the server starts a module. A thread the machine
  // would not make (platform::EThreadRefused, see StartThread) is told
  // under the module's own name, "Startup:*ERROR* could not start the job
  // thread: Resource temporarily unavailable", and raised on with the
  // module's class name in front ("TRANSFER: could not start ..."), so
  // that the module monitor's line names the module and the thread too.
  void Start(TModuleHost& Host);

  // True when the module has a handler of that name.
  bool HasHandler(const std::string& HandlerName) const;
  // Every handler name, for the routing test.
  std::vector<std::string> HandlerNames() const;

  // Runs the named handler in the frame. The module stays usable for the
  // whole call: a Shutdown that comes meanwhile waits until the handler
  // has returned. Returns false, without touching Reply, when the module
  // is offline, so the caller answers for an offline module instead.
  // ETransportFault passes through; every other failure is answered.
  bool CallHandler(const std::string& HandlerName, const TRequestView& Request,
                   TReplyWriter& Reply);
  // One handler of the module, found by name once (FindHandler: nullptr
  // when there is none) and then called without another search.
  struct TEntry {
    std::string Name;
    THandlerFn Fn;
    THandlerLog Log;
  };
  const TEntry* FindHandler(const std::string& HandlerName) const;
  bool CallHandler(const TEntry& Handler, const TRequestView& Request, TReplyWriter& Reply);

  // The owner name the module started with.
  const std::string& OwnerName() const { return FOwnerName; }

 protected:
  // One entry of a module's handler table.
  template <class M>
  struct THandler {
    const char* Name;
    void (M::*Fn)(const TRequestView&, TReplyWriter&);
    THandlerLog Log = {};
  };

  // Declares the module's handlers; called once, from the constructor.
  template <class M>
  void RegisterHandlers(std::initializer_list<THandler<M>> Table) {
    M* self = static_cast<M*>(this);
    for (const auto& h : Table) {
      auto fn = h.Fn;
      AddHandler(h.Name, [self, fn](const TRequestView& q, TReplyWriter& r) { (self->*fn)(q, r); },
                 h.Log);
    }
  }
  // A handler that is not a member function (a stand-in module of a test,
  // a group of handlers kept in a unit of their own).
  void AddHandler(const std::string& HandlerName, THandlerFn Fn, THandlerLog Log = {});

  // The module's host (nullptr for a module used on its own, as tests do).
  TModuleHost* Host() const { return FHost; }

  // One event log line under the module's class name (or LogName).
  void Log(const std::string& Text, int Level = 0) const;

  // The host permission check, logged under this module: the request's
  // sender (host name, or MAC address under UseMACProtection), whether a
  // sender is listed in the master HostsEquiv, and the whole check as
  // handlers make it (true when the request does not ask for it).
  std::string RequestSender(const TRequestView& Request) const;
  bool CheckInquireParmission(const std::string& Sender) const;
  bool SenderPermitted(const TRequestView& Request) const;

  // A count of the configuration file held within what the server can hold
  // (SettingBounds.h), Setting being the key's path ("Class/User/
  // SessionPool"); a value outside is logged as "Startup:*WARNING* " and
  // the reason, and the bound is used. PoolSize: a pool's size, 0 (a pool
  // with nothing in it, whose every request fails after its wait for a
  // free item) to PoolSizeCeiling().
  int BoundedSetting(const std::string& Setting, int Value, int Min, int Max) const;
  int PoolSize(const std::string& Setting, int Value) const;

  // A thread of the module, Name saying which ("the job thread"): the one
  // way a module makes its threads (platform::StartThread), so that a
  // thread the machine refuses is always named with its module.
  template <class F>
  std::thread StartThread(const std::string& Name, F&& Body) {
    return platform::StartThread(Name, std::forward<F>(Body));
  }

  // Opens the module's named mutex OwnerName() + Suffix into M, raising
  // "could not create mutex, <name>" when it cannot.
  void OpenModuleMutex(platform::NamedMutex& M, const std::string& Suffix);

  // What a start raises when its database sessions cannot be opened
  // (Reason: the pool's last error, line breaks made "; "), so that the
  // module monitor's line says which module and why, within the length of
  // one event line: "COUNTER: Initialaization failed. database: operating
  // system directive pthread_create failed; Resource temporarily
  // unavailable".
  std::string PoolStartFailure(const std::string& Reason) const;

  // A timer on the host's main loop that fires every IntervalMs until the
  // module stops it; StopModuleTimers (and GoOffline) remove every one and
  // wait for a tick that is running on another thread. A tick that raises
  // (a wait that timed out, a thread that could not be made) is logged
  // under the module as "ModuleTimer:*EXCEPTION* <text>"; the timer goes on.
  int AddModuleTimer(int IntervalMs, std::function<void()> OnTimer);
  void StopModuleTimers();

  // For Startup and Shutdown of subclasses.
  void SetOnline(bool on);
  // Clears the online flag, stops the module's timers and waits until no
  // handler of this module runs any more (at most MaxWaitMs, then logs
  // what still runs). Call it first in Shutdown, before releasing what
  // handlers use.
  void GoOffline(int MaxWaitMs = 30000);
  // Waits until no handler of this module runs any more (at most
  // MaxWaitMs). Handlers that run nested on the calling thread are not
  // waited for. True when none runs.
  bool WaitForHandlers(int MaxWaitMs = 30000);

  std::string FOwnerName;
  // The module's code for a handler failure, and the module name its log
  // lines carry ("" for the class name).
  std::string FFailCode = ErrorCode::General;
  std::string FLogName;

 private:
  void RunFramed(const TEntry& Entry, const TRequestView& Request, TReplyWriter& Reply);
  void HandlerDone();

  std::string FClassName;
  std::atomic<bool> FOnline{false};
  std::atomic<bool> FOnlineSwitch{false};
  std::map<std::string, TEntry> FHandlers;
  TModuleHost* FHost = nullptr;
  std::vector<int> FTimers;

  // Handlers running now. A call counts itself in before it checks the
  // online flag, and GoOffline clears the flag before it waits, so either
  // the call sees the module offline or the wait sees the call.
  std::atomic<int> FRunning{0};
  std::mutex FRunMutex;
  std::condition_variable FRunDone;
};

// A module whose service is not part of this build: it exists, keeps its
// switch and flag, and refuses to start, so its requests get the offline
// answer.
class TUnavailableModule : public TServiceModule {
 public:
  using TServiceModule::TServiceModule;
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;
};

}  // namespace castra
