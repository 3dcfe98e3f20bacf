#include "Clients/Vesper/DeviceFlows.h"

#include <QString>

#include <algorithm>
#include <vector>

#include "Clients/common/AlarmRequests.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ui/FlowRun.h"
#include "kovel/KOVELCancel.h"

namespace vesper {

namespace {

using Clock = std::chrono::steady_clock;
using castra::client::TRequestOutcome;
using castra::ui::TFlowSteps;

constexpr const char* kModule = "ALARM";
constexpr const char* kRestartPlace = "RestartAlarmModule";
// The answer of a module that does not run (yet).
constexpr const char* kNotReady = "service not ready";

bool Cancelled() { return kovel::CurrentKOVELCancelled(); }

// Waits Ms on the work's thread; returns early when the user cancelled.
void Pause(int Ms) { kovel::PauseUnlessCancelled(Ms); }

std::string Suffix(const std::string& Place, const char* Code) {
  return castra::client::NVErrorCodeSuffix(Module, Place, Code);
}

}  // namespace

TFlowOutcome TDeviceFlows::Add(const TAlarmDeviceList& List, const TDeviceFields& Fields) {
  return Store(WithDeviceAdded(List, Fields), "Add_Device");
}

TFlowOutcome TDeviceFlows::Modify(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields) {
  return Store(WithDeviceChanged(List, Position, Fields), "ModifyAlarmDevice");
}

TFlowOutcome TDeviceFlows::Remove(const TAlarmDeviceList& List, const std::set<int>& Positions) {
  const TAlarmDeviceList kept = WithDevicesRemoved(List, Positions);
  std::vector<TAlarmDevice> removed;
  for (int p : Positions) removed.push_back(List.Devices[static_cast<std::size_t>(p)]);
  const auto stillThere = [&] {
    const auto now = castra::client::GetAlarmDeviceList(FLink, false);
    return castra::ui::StillThere(now, now.Value.Devices, [&](const TAlarmDevice& Device) {
      return std::any_of(removed.begin(), removed.end(),
                         [&](const TAlarmDevice& Removed) { return SameDevice(Device, Removed); });
    });
  };
  return Store(kept, "RemoveAlarmDevice", stillThere);
}

TFlowOutcome TDeviceFlows::Store(const TAlarmDeviceList& List, const std::string& Place,
                                 const std::function<castra::client::TRequestResult<bool>()>& StillThere) {
  TFlowOutcome out;
  castra::ui::RunFlow(FRunner, out, "", [&](TFlowSteps& S) {
    S.Begin(StoreStep, QString::fromUtf8(StoreStepText));
    const TRequestOutcome stored = castra::client::ReplaceAlarmDeviceList(FLink, List);
    const std::string fail = Suffix(Place, "001");
    const std::string line = Place + ":*ERROR* ReplaceAlarmDeviceList failed. ";
    if (!(StillThere ? S.Remove(stored, StillThere, fail, line) : S.Write(stored, fail, line))) {
      // A list that may stand is not driven yet: nothing was restarted.
      if (S.Outcome().MayHaveRun) S.Leave(NotRestartedText);
      return;
    }
    // Gone already: nothing was stored, so the module has nothing new to read.
    if (S.Outcome().Gone) return;
    Restarting(S, Place);
  });
  return out;
}

TFlowOutcome TDeviceFlows::Restart() {
  TFlowOutcome out;
  castra::ui::RunFlow(FRunner, out, "", [&](TFlowSteps& S) { Restarting(S, kRestartPlace); });
  return out;
}

castra::client::TFlowResult<TAlarmDeviceList> TDeviceFlows::Read(const std::string& SessionToken,
                                                                 std::chrono::milliseconds Settle) {
  castra::client::TFlowResult<TAlarmDeviceList> out;
  castra::ui::RunFlow(FRunner, out, "", [&](TFlowSteps& S) {
    S.Begin("CertifyUpdateSession");
    if (castra::client::CertifySession(FLink, SessionToken).Cancelled()) return S.Cancel();
    S.Begin("GetAlarmDeviceList");
    auto list = castra::client::GetAlarmDeviceList(FLink, true);
    for (const auto until = Clock::now() + Settle; list.ServerError == kNotReady && Clock::now() < until;) {
      Pause(500);
      list = castra::client::GetAlarmDeviceList(FLink, true);
    }
    if (S.Read(list, Suffix("UpdateAlarmList", "001"), "UpdateAlarmList:*ERROR* GetAlarmDeviceList failed."))
      out.Value = std::move(list.Value);
  });
  return out;
}

TFlowOutcome TDeviceFlows::LampTest(const std::vector<std::string>& UIDs) {
  const std::string fail = Suffix(LampTestPlace, "002");
  TFlowOutcome out;
  // Every target is read before any lamp is set: a stop here changes nothing.
  castra::ui::RunFlow(FRunner, out, "", [&](TFlowSteps& S) {
    S.Begin("FetchAlarm");
    for (const std::string& uid : UIDs) {
      if (S.Read(castra::client::AlarmDeviceCommand(FLink, "FetchAlarm", uid), fail)) continue;
      // The first target that cannot be read ends the test as the device
      // test's own error does.
      if (S.Outcome().Failed())
        S.Outcome().LogLines.push_back(std::string(LampTestPlace) + ":*ERROR* device test error, fetch failed");
      return;
    }
    // A Cancel that came as the last read ended still ends the test.
    if (Cancelled()) S.Cancel();
  });
  if (!out.Done()) return out;

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(SignalBound).count();
  // One signal request within SignalBound.
  auto signal = [&](const std::string& UID, const castra::client::TAlarmSignals& Signals) {
    kovel::TKOVELBoundedScope bounded(SignalBound);
    TRequestOutcome r = castra::client::FetchAndUpdateAlarm(FLink, UID, Signals);
    if (!r.Answered && bounded.Expired()) r.Error = "no reply within " + std::to_string(seconds) + " s";
    return r;
  };
  // Not cancellable: a test stopped half-way would leave the lamps on.
  castra::ui::RunFlow(
      FRunner, out, "",
      [&](TFlowSteps& S) {
        S.Begin("FetchAndUpdateAlarm");
        // Every target set to Signals; a refusal is not examined. False
        // once one went out and got no reply: the test ends there.
        auto setAll = [&](const castra::client::TAlarmSignals& Signals) {
          for (const std::string& uid : UIDs) {
            const TRequestOutcome r = signal(uid, Signals);
            if (!r.MayHaveRun()) continue;
            S.Unanswered(r, "");
            // What is lit goes off again, as far as the devices can be reached.
            bool off = true;
            for (const std::string& other : UIDs) off = signal(other, {}).Answered && off;
            if (!off) S.Leave(LampsMayBeOnText);
            return false;
          }
          return true;
        };
        // Each stage: its signals set, then its text shown for Ms.
        struct TStage {
          castra::client::TAlarmSignals Signals;
          const char* Text;
          int Ms;
        };
        castra::client::TAlarmSignals s;
        s.Green = true;
        std::vector<TStage> stages{{s, "緑LED 点灯試験", 1000}};
        s.Yellow = true;
        stages.push_back({s, "黄LED 点灯試験", 1000});
        s.Red = true;
        stages.push_back({s, "赤LED 点灯試験", 1000});
        castra::client::TAlarmSignals blink;
        blink.BlinkingRed = blink.BlinkingYellow = blink.BlinkingGreen = blink.Beep1 = true;
        stages.push_back({blink, "LED点滅, ブザー試験", 3000});
        for (const TStage& stage : stages) {
          if (!setAll(stage.Signals)) return;
          S.BeginShown("FetchAndUpdateAlarm", QString::fromUtf8(stage.Text));
          Pause(stage.Ms);
        }
        setAll({});
      },
      false);
  return out;
}

TFlowOutcome TDeviceFlows::Command(const char* Step, const std::function<TRequestOutcome()>& Send) {
  TFlowOutcome out;
  castra::ui::RunFlow(FRunner, out, "", [&](TFlowSteps& S) {
    S.Begin(Step);
    const TRequestOutcome sent = Send();
    if (sent.Ok || sent.Cancelled() || sent.MayHaveRun()) S.Write(sent, "");
  });
  return out;
}

bool TDeviceFlows::AskStartBounded() const {
  kovel::TKOVELBoundedScope bounded(StartBound);
  return castra::client::StartupModule(FLink, kModule).Ok;
}

void TDeviceFlows::Restarting(TFlowSteps& S, const std::string& Place) const {
  // The restart box stands at once: it takes seconds at the least.
  S.BeginShown("ShutdownModules", QString::fromUtf8(RestartStepText));
  bool stopped = false;    // the module was seen "OFFLINE"
  bool startDone = false;  // the server accepted StartupModules
  // The restart ends before its end: the user's Cancel, or a stop or start
  // that went out and got no reply (NoReply). Once the stop may have
  // reached the server, the start must follow, or the module stays off
  // until someone restarts it.
  auto cut = [&](bool StopMayHaveRun, const TRequestOutcome* NoReply) {
    if (NoReply != nullptr) {
      S.Unanswered(*NoReply, "");
    } else {
      S.Cancel();
    }
    if (!StopMayHaveRun) return S.Leave(UntouchedText);
    if (!startDone) startDone = AskStartBounded();
    S.Leave(!startDone ? MayBeOffText : stopped ? StartingText : StartAskedText);
  };
  // A status query that failed ends the restart as an error of its own.
  auto queryFailed = [&] {
    S.Outcome().LogLines.push_back(Place + ":*ERROR* GetServerInfo failed");
    S.Fail(StatusFailedText);
  };
  auto bound = [&](const char* Code, const char* What, const QString& Text) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(RestartBound).count();
    S.Outcome().LogLines.push_back(std::string(kRestartPlace) + ":*ERROR* ALARM did not " + What + " within " +
                                   std::to_string(seconds) + " s");
    S.Fail(Text.arg(seconds).toStdString() + Suffix(kRestartPlace, Code));
  };

  const auto start = Clock::now();
  const TRequestOutcome shut = castra::client::ShutdownModule(FLink, kModule);
  if (shut.Cancelled()) return cut(shut.MayHaveRun(), nullptr);
  if (!shut.Ok && shut.MayHaveRun()) return cut(true, &shut);
  if (shut.Ok) {
    // The module monitor stops the module on its next tick.
    S.Begin("GetServerInfo");
    const auto deadline = Clock::now() + RestartBound;
    for (;;) {
      Pause(500);
      if (Cancelled()) return cut(true, nullptr);
      const auto status = castra::client::ModuleStatus(FLink, kModule);
      if (!status.Ok) {
        if (Cancelled()) return cut(true, nullptr);
        // The failure ends the restart; the module, switched off, is
        // switched on again first.
        AskStartBounded();
        return queryFailed();
      }
      if (status.Value == "OFFLINE") {
        stopped = true;
        break;
      }
      if (Clock::now() >= deadline) break;
    }
  }
  S.Begin("StartupModules");
  const TRequestOutcome started = castra::client::StartupModule(FLink, kModule);
  if (started.Cancelled()) return cut(true, nullptr);
  if (!started.Ok && started.MayHaveRun()) return cut(true, &started);
  startDone = started.Ok;
  if (!stopped && Clock::now() - start >= RestartBound) {
    return bound("001", "stop", QStringLiteral("アラームモジュールが %1 秒以内に停止しませんでした。 "));
  }
  S.Begin("GetServerInfo");
  const auto deadline = Clock::now() + RestartBound;
  for (;;) {
    Pause(1000);
    if (Cancelled()) return cut(true, nullptr);
    const auto status = castra::client::ModuleStatus(FLink, kModule);
    if (!status.Ok) return Cancelled() ? cut(true, nullptr) : queryFailed();
    if (status.Value == "OFFLINE") stopped = true;
    if (status.Value == "ONLINE") return;
    if (Clock::now() >= deadline) {
      return bound("002", "start", QStringLiteral("アラームモジュールが %1 秒以内に起動しませんでした。 "));
    }
  }
}

}  // namespace vesper
