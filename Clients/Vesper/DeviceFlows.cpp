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
  // A stop the user asked for wins, whatever the step made of it.
  if (ran == castra::ui::TRequestRunner::TOutcome::Cancelled) return Ended(TEnd::Cancelled, Step);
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
    if (!stored.Ok)
      return Ended(stored.Cancelled() ? TEnd::Cancelled : TEnd::Refused, TFlowStep::Store, stored.Error);
    step = TFlowStep::Restart;
    return Restarting();
  });
}

TFlowOutcome TDeviceFlows::Restart() {
  TFlowStep step = TFlowStep::Restart;
  return Run(step, [&] { return Restarting(); });
}

TFlowOutcome TDeviceFlows::Restarting() const {
  const TFlowStep step = TFlowStep::Restart;
  FRunner.ShowStep(QString::fromUtf8(RestartStepText));
  // A status query that failed: the user's stop, or the server's failure.
  auto queryFailed = [&] {
    return Cancelled() ? Ended(TEnd::Cancelled, step) : Ended(TEnd::QueryFailed, step, "GetServerInfo failed");
  };
  const auto start = Clock::now();
  bool stopped = false;
  if (castra::client::ShutdownModule(FLink, kModule).Ok) {
    // The module monitor stops the module on its next tick.
    const auto deadline = Clock::now() + RestartBound;
    for (;;) {
      Pause(500);
      if (Cancelled()) return Ended(TEnd::Cancelled, step);
      const auto status = castra::client::ModuleStatus(FLink, kModule);
      if (!status.Ok) return queryFailed();
      if (status.Value == "OFFLINE") {
        stopped = true;
        break;
      }
      if (Clock::now() >= deadline) break;
    }
  } else if (Cancelled()) {
    return Ended(TEnd::Cancelled, step);
  }
  castra::client::StartupModule(FLink, kModule);
  if (Cancelled()) return Ended(TEnd::Cancelled, step);
  if (!stopped && Clock::now() - start >= RestartBound) return Ended(TEnd::NotStopped, step);
  const auto deadline = Clock::now() + RestartBound;
  for (;;) {
    Pause(1000);
    if (Cancelled()) return Ended(TEnd::Cancelled, step);
    const auto status = castra::client::ModuleStatus(FLink, kModule);
    if (!status.Ok) return queryFailed();
    if (status.Value == "ONLINE") return Ended(TEnd::Done, step);
    if (Clock::now() >= deadline) return Ended(TEnd::NotStarted, step);
  }
}

}  // namespace vesper
