#include "Clients/Vesper/DeviceFlows.h"

#include <thread>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KOVELCancel.h"

namespace vesper {

namespace {

using Clock = std::chrono::steady_clock;
using TEnd = TFlowOutcome::TEnd;

constexpr const char* kModule = "ALARM";

bool Cancelled() { return kovel::CurrentKOVELCancelled(); }

// Waits Ms on the work's thread; returns early when the user cancelled.
void Pause(int Ms) { kovel::PauseUnlessCancelled(Ms); }

TFlowOutcome Ended(TEnd End, TFlowStep Step, std::string Error = {}) {
  TFlowOutcome o;
  o.End = End;
  o.Step = Step;
  o.Error = std::move(Error);
  return o;
}

}  // namespace

template <class F>
TFlowOutcome TDeviceFlows::Run(TFlowStep& Step, F Work) {
  TFlowOutcome out;
  const auto ran = FRunner.Run([&] { out = Work(); });
  if (ran == castra::ui::TRequestRunner::TOutcome::Busy) return Ended(TEnd::Busy, Step);
  // Every step looks at the user's Cancel itself: the outcome says what
  // the stop left behind.
  return out;
}

TFlowOutcome TDeviceFlows::Add(const TAlarmDeviceList& List, const TDeviceFields& Fields) {
  return Store(WithDeviceAdded(List, Fields));
}

TFlowOutcome TDeviceFlows::Modify(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields) {
  return Store(WithDeviceChanged(List, Position, Fields));
}

TFlowOutcome TDeviceFlows::Remove(const TAlarmDeviceList& List, const std::set<int>& Positions) {
  return Store(WithDevicesRemoved(List, Positions));
}

TFlowOutcome TDeviceFlows::Store(const TAlarmDeviceList& List) {
  TFlowStep step = TFlowStep::Store;
  return Run(step, [&] {
    FRunner.ShowStep(QString::fromUtf8(StoreStepText));
    const castra::client::TRequestOutcome stored = castra::client::ReplaceAlarmDeviceList(FLink, List);
    if (stored.Cancelled()) {
      TFlowOutcome o = Ended(TEnd::Cancelled, TFlowStep::Store);
      o.MayHaveStored = stored.MayHaveRun();
      return o;
    }
    if (!stored.Ok) return Ended(TEnd::Refused, TFlowStep::Store, stored.Error);
    step = TFlowStep::Restart;
    return Restarting();
  });
}

TFlowOutcome TDeviceFlows::Restart() {
  TFlowStep step = TFlowStep::Restart;
  return Run(step, [&] { return Restarting(); });
}

bool TDeviceFlows::AskStartBounded() const {
  kovel::TKOVELBoundedScope bounded(StartBound);
  return castra::client::StartupModule(FLink, kModule).Ok;
}

TFlowOutcome TDeviceFlows::Restarting() const {
  using TModule = TFlowOutcome::TModule;
  const TFlowStep step = TFlowStep::Restart;
  FRunner.ShowStep(QString::fromUtf8(RestartStepText));
  bool stopped = false;    // the module was seen "OFFLINE"
  bool startDone = false;  // the server accepted StartupModules
  // The user stopped the restart. Once the stop may have reached the
  // server, the start must follow, or the module stays off until someone
  // restarts it.
  auto cancelled = [&](bool StopMayHaveRun) {
    TFlowOutcome o = Ended(TEnd::Cancelled, step);
    if (!StopMayHaveRun) return o;
    if (!startDone) startDone = AskStartBounded();
    o.Module = !startDone ? TModule::MayBeOff : stopped ? TModule::Starting : TModule::StartAsked;
    return o;
  };
  const auto start = Clock::now();
  const castra::client::TRequestOutcome shut = castra::client::ShutdownModule(FLink, kModule);
  if (shut.Cancelled()) return cancelled(shut.MayHaveRun());
  if (shut.Ok) {
    // The module monitor stops the module on its next tick.
    const auto deadline = Clock::now() + RestartBound;
    for (;;) {
      Pause(500);
      if (Cancelled()) return cancelled(true);
      const auto status = castra::client::ModuleStatus(FLink, kModule);
      if (!status.Ok) {
        if (Cancelled()) return cancelled(true);
        // The failure ends the restart; the module, switched off, is
        // switched on again first.
        AskStartBounded();
        return Ended(TEnd::QueryFailed, step, "GetServerInfo failed");
      }
      if (status.Value == "OFFLINE") {
        stopped = true;
        break;
      }
      if (Clock::now() >= deadline) break;
    }
  }
  const castra::client::TRequestOutcome started = castra::client::StartupModule(FLink, kModule);
  if (started.Cancelled()) return cancelled(true);
  startDone = started.Ok;
  if (!stopped && Clock::now() - start >= RestartBound) return Ended(TEnd::NotStopped, step);
  const auto deadline = Clock::now() + RestartBound;
  for (;;) {
    Pause(1000);
    if (Cancelled()) return cancelled(true);
    const auto status = castra::client::ModuleStatus(FLink, kModule);
    if (!status.Ok) {
      return Cancelled() ? cancelled(true) : Ended(TEnd::QueryFailed, step, "GetServerInfo failed");
    }
    if (status.Value == "OFFLINE") stopped = true;
    if (status.Value == "ONLINE") return Ended(TEnd::Done, step);
    if (Clock::now() >= deadline) return Ended(TEnd::NotStarted, step);
  }
}

}  // namespace vesper
