// The changes of the device list as flows of their own, outside the
// window: adding, changing or removing devices stores the edited list
// (ALARM ReplaceAlarmDeviceList) and then restarts the ALARM module, which
// reads its device file only when it starts; the restart also runs alone.
//
// Each flow is one wait of the runner: one busy box, whose Cancel stops
// whichever step is in flight, and a step text per step. It gives the
// kit's castra::client::TFlowOutcome; the window shows it with
// castra::ui::Report.
//
// A Cancel never leaves the module switched off unasked, and neither does
// a stop or start that got no reply: once the stop may have reached the
// server, the start still follows in the same wait, past the user's
// Cancel and within StartBound, and the outcome's Left says what became of
// the module. The module's state is the one thing of Vesper's own here.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Clients/Vesper/DeviceList.h"
#include "Clients/common/FlowOutcome.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ServerLink.h"

namespace castra::ui {
class TRequestRunner;
class TFlowSteps;
}  // namespace castra::ui

namespace vesper {

using castra::client::TFlowOutcome;

// The program's event module, and its error codes' prefix.
inline constexpr const char* Module = "Vesper";

// The step texts.
inline constexpr const char* StoreStepText = "アラームデバイスリストを更新しています...";
inline constexpr const char* RestartStepText = "モジュールを再起動中です。しばらくお待ちください...";

// The lamp test's place in its codes and log lines, and what a test whose
// signals got no reply and that could not switch every lamp off again
// left (TFlowOutcome::Left).
inline constexpr const char* LampTestPlace = "Perform_LED_BUZZ_TEST";
inline constexpr const char* LampsMayBeOnText =
    "アラームデバイスのランプまたはブザーが点いたままの可能性があります。"
    "サーバーが応答するようになったら、もう一度試験を行ってください（試験の最後にすべて消灯します）。";

// The step of the store (TFlowOutcome::Step).
inline constexpr const char* StoreStep = "ReplaceAlarmDeviceList";
// The failure (TFlowOutcome::Text) of a status query of the restart.
inline constexpr const char* StatusFailedText = "GetServerInfo failed";

// What a restart that did not run to its end left of the ALARM module
// (TFlowOutcome::Left), and how to go on.
// The store went out and got no reply: nothing was restarted.
inline constexpr const char* NotRestartedText =
    "アラームモジュールは再起動していません。変更が保存されていれば、「ﾘｽﾀｰﾄ」で再起動すると有効になります。";
// The stop never reached the server: the module runs as before.
inline constexpr const char* UntouchedText = "アラームモジュールは再起動していません。「ﾘｽﾀｰﾄ」で再起動してください。";
// It stopped and its start was accepted: it comes back with the stored list.
inline constexpr const char* StartingText = "アラームモジュールは停止し、起動を指示しました。まもなく起動します。";
// Its start was accepted, its stop was not seen: it may not have restarted.
inline constexpr const char* StartAskedText =
    "アラームモジュールには起動を指示しましたが、再起動は済んでいない可能性があります。「ﾘｽﾀｰﾄ」で再起動してください。";
// Its start got no answer within the bound: it may be left off.
inline constexpr const char* MayBeOffText =
    "アラームモジュールが停止したままの可能性があります（サーバーの応答がなく、起動を指示できませんでした）。"
    "サーバーが応答するようになったら「ﾘｽﾀｰﾄ」でモジュールを起動してください。";

class TDeviceFlows {
 public:
  TDeviceFlows(castra::ui::TRequestRunner& Runner, castra::client::TServerLink Link)
      : FRunner(Runner), FLink(std::move(Link)) {}

  // How long the restart waits for the module to stop, and then to start.
  std::chrono::milliseconds RestartBound{std::chrono::seconds(60)};
  // How long the start asked for after a Cancel, or after a stop or start
  // without a reply, may take.
  std::chrono::milliseconds StartBound{std::chrono::seconds(10)};

  // List with a device added, one changed or some removed, stored, then
  // the restart. The edits raise EDeviceListError for a position that is
  // not there, before anything is sent. A refused store fails at StoreStep
  // with the place's code 001 ("Add_Device", "ModifyAlarmDevice",
  // "RemoveAlarmDevice") as its Text, logged as the place's
  // "ReplaceAlarmDeviceList failed. " and the request's error; a stored
  // list marks the outcome Wrote. A removal refused because the file
  // changed since List was read (another client stored it) reads the file
  // again: when none of the devices to remove is there any more
  // (SameDevice), the removal's aim holds and it ends Done and Gone, with
  // nothing stored or restarted; when one is still there, or the read
  // cannot tell, the refusal stands.
  TFlowOutcome Add(const TAlarmDeviceList& List, const TDeviceFields& Fields);
  TFlowOutcome Modify(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields);
  TFlowOutcome Remove(const TAlarmDeviceList& List, const std::set<int>& Positions);
  // The restart alone (place "RestartAlarmModule"): ShutdownModules, the
  // wait for "OFFLINE" (bounded), StartupModules (asked for even when the
  // stop was not seen, so that the module is not left off once it does
  // stop), the wait for "ONLINE". A bound reached fails it with the box's
  // whole text (code 001: not stopped, 002: not started); a failed status
  // query with "GetServerInfo failed".
  TFlowOutcome Restart();

  // The device list, after the session check that keeps the session alive
  // (its answer not looked at). A failure fails it with the code
  // "UpdateAlarmList-001". Settle: how long a module that is starting
  // (answering "service not ready") is asked again, after a restart that
  // did not run to its end.
  castra::client::TFlowResult<TAlarmDeviceList> Read(const std::string& SessionToken,
                                                     std::chrono::milliseconds Settle = {});
  // The lamp and buzzer test of the devices UIDs, in two waits. First
  // every target is read (FetchAlarm), with Cancel: a stop there changes
  // nothing, and a target that cannot be read fails the test before any
  // lamp is set (code 002, logged "Perform_LED_BUZZ_TEST:*ERROR* device
  // test error, fetch failed"). Then the signals, step by step, each
  // step's text shown in the busy box, without a Cancel (a test stopped
  // half-way would leave the lamps on), each request within SignalBound.
  // A refused signal is not examined. One that went out and got no reply
  // ends the steps: every lamp is switched off (each request within
  // SignalBound) and the test ends Unanswered, with LampsMayBeOnText as
  // Left when that switch-off did not reach every device either.
  TFlowOutcome LampTest(const std::vector<std::string>& UIDs);
  std::chrono::milliseconds SignalBound{std::chrono::seconds(10)};

  // One device command (Step: its request) whose result is not examined:
  // a refusal ends it Done all the same. Stopped, or sent without a reply,
  // it may have been done.
  TFlowOutcome Command(const char* Step, const std::function<castra::client::TRequestOutcome()>& Send);

 private:
  // StillThere: for a removal, whether a device to remove is still in the
  // file (TFlowSteps::Remove); empty for a store that removes nothing.
  TFlowOutcome Store(const TAlarmDeviceList& List, const std::string& Place,
                     const std::function<castra::client::TRequestResult<bool>()>& StillThere = {});
  // The restart's steps on the work's thread; Place names its log lines.
  void Restarting(castra::ui::TFlowSteps& S, const std::string& Place) const;
  // StartupModules past the user's Cancel, within StartBound; true when
  // the server accepted it.
  bool AskStartBounded() const;

  castra::ui::TRequestRunner& FRunner;
  castra::client::TServerLink FLink;
};

}  // namespace vesper
