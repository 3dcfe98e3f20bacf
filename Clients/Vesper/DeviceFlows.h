// The changes of the device list as flows of their own, outside the
// window: adding, changing or removing devices stores the edited list
// (ALARM ReplaceAlarmDeviceList) and then restarts the ALARM module, which
// reads its device file only when it starts; the restart also runs alone.
//
// Each flow is one wait of the runner: one busy box, whose Cancel stops
// whichever step is in flight, and a step text per step. It returns one
// outcome; the window shows it with its boxes.
//
// A Cancel never leaves the module switched off unasked: once the stop
// may have reached the server, the start still follows in the same wait,
// past the user's Cancel and within StartBound, and the outcome says what
// became of the module.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include "Clients/Vesper/DeviceList.h"
#include "Clients/common/ServerLink.h"

namespace castra::ui {
class TRequestRunner;
}

namespace vesper {

// The step texts.
inline constexpr const char* StoreStepText = "アラームデバイスリストを更新しています...";
inline constexpr const char* RestartStepText = "モジュールを再起動中です。しばらくお待ちください...";

enum class TFlowStep {
  Store,    // ReplaceAlarmDeviceList
  Restart,  // the module's stop, start and the wait until it is online
};

struct TFlowOutcome {
  enum class TEnd {
    Done,         // every step ran (the restart saw the module online)
    Cancelled,    // the user stopped it at Step
    Busy,         // the window was already waiting; nothing ran
    Refused,      // the store failed (Error: the request's failure text)
    NotStopped,   // the module was not seen to stop within the bound
    NotStarted,   // the module was not seen online within the bound
    QueryFailed,  // a status query failed (Error: "GetServerInfo failed")
  };
  // What a Cancel of the restart left of the ALARM module.
  enum class TModule {
    Untouched,   // the stop never reached the server: the module runs as before
    Starting,    // it stopped and its start was accepted: it comes back with the stored list
    StartAsked,  // its start was accepted, its stop was not seen: it may not have restarted
    MayBeOff,    // its start got no answer within the bound: it may be left off
  };
  TEnd End = TEnd::Done;
  TFlowStep Step = TFlowStep::Store;  // the step it ended at
  std::string Error;
  // Cancelled at the restart: the module's state.
  TModule Module = TModule::Untouched;
  // Cancelled while storing, after the list had gone out whole: the server
  // may have stored it.
  bool MayHaveStored = false;

  bool Done() const { return End == TEnd::Done; }
};

class TDeviceFlows {
 public:
  TDeviceFlows(castra::ui::TRequestRunner& Runner, castra::client::TServerLink Link)
      : FRunner(Runner), FLink(std::move(Link)) {}

  // How long the restart waits for the module to stop, and then to start.
  std::chrono::milliseconds RestartBound{std::chrono::seconds(60)};
  // How long the start asked for after a Cancel may take.
  std::chrono::milliseconds StartBound{std::chrono::seconds(10)};

  // List with a device added, one changed or some removed, stored, then
  // the restart. The edits raise EDeviceListError for a position that is
  // not there, before anything is sent.
  TFlowOutcome Add(const TAlarmDeviceList& List, const TDeviceFields& Fields);
  TFlowOutcome Modify(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields);
  TFlowOutcome Remove(const TAlarmDeviceList& List, const std::set<int>& Positions);
  // List stored as it is, then the restart.
  TFlowOutcome Store(const TAlarmDeviceList& List);
  // The restart alone: ShutdownModules, the wait for "OFFLINE" (bounded),
  // StartupModules (asked for even when the stop was not seen, so that the
  // module is not left off once it does stop), the wait for "ONLINE".
  TFlowOutcome Restart();

 private:
  // The restart's steps on the work's thread.
  TFlowOutcome Restarting() const;
  // StartupModules past the user's Cancel, within StartBound; true when
  // the server accepted it.
  bool AskStartBounded() const;
  // Runs Work as one wait of the runner.
  template <class F>
  TFlowOutcome Run(TFlowStep& Step, F Work);

  castra::ui::TRequestRunner& FRunner;
  castra::client::TServerLink FLink;
};

}  // namespace vesper
