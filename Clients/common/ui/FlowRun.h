// Running a flow: all its steps in one wait of a window's runner (one busy
// box, one Cancel that stops the request in flight, a text per step),
// giving one castra::client::TFlowOutcome.
//
//   TFlowResult<std::string> out;
//   RunFlow(Runner, out, "ADDUSER", [&](TFlowSteps& S) {
//     S.Begin("CreateUser", QStringLiteral("ユーザーを登録しています..."));
//     const auto created = CreateUser(Link, ...);
//     if (!S.Write(created, " (Cadwin-ADDUSER-003)", "ADDUSER:*ERROR* CreateUser failed.")) return;
//     out.Value = created.Value;
//   });
//
// Each request is checked as a read (Read), a request sent on to a
// device for its reply (SendForReply), a write (Write) or a removal
// (Remove). All end the flow at the first request that did not succeed:
// Cancelled when the user stopped it, else Failed with the program's text.
// A write that went out whole and got no reply may have run (MayHaveRun),
// with or without a Cancel; a write that succeeded marks the flow Wrote.
// A request sent for its reply that got none (not sent whole, or its reply
// never came) is Failed with NoReply, which the report says as such. A removal the server
// refused of an item no longer there leaves the flow Done and Gone.
//
// The window shows the outcome with castra::ui::Report (FlowReport.h).
//
// A program whose waits run in a progress window of its own (the radio
// tools' communicating box) runs its flows in that wait with RunFlowIn.
#pragma once

#include <QString>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

using castra::client::TFlowOutcome;
using castra::client::TFlowResult;

// The steps of one flow inside its wait. Begin, Read, Write, Fail, Cancel
// and Leave are called from the work's thread.
class TFlowSteps {
 public:
  TFlowSteps(TRequestRunner& Runner, TFlowOutcome& Out, std::string Place);

  // Names the step in flight (Step: its request, for the outcome) and
  // shows Text in the busy box once the wait is long enough to show one:
  // a quick flow flashes no box. Text "" shows none.
  void Begin(std::string Step, const QString& Text = QString());
  // Begin with the busy box up at once: a step the user is to see however
  // quick it is (a module restart, a device's settings).
  void BeginShown(std::string Step, const QString& Text);
  // True when R succeeded. Else the flow ends here: Cancelled when the
  // user stopped R, else Failed with FailText, logging LogLine followed
  // by R's error when LogLine is given.
  bool Read(const castra::client::TRequestOutcome& R, const std::string& FailText, const std::string& LogLine = {});
  // Read for a request the server sends on to a device for the device's
  // reply, which is what the user sent it for: an AT command that reads a
  // module's register, a data packet, a TDCP command that waits for its
  // reply; or a check asked for its answer alone (Cadwin's login name),
  // whose missing answer is no failure of what it checks. What it does on
  // the device is the user's own send, not a change of the server's to
  // warn of: one that got no reply (it never reached the server whole, or
  // its reply never came) ends the flow Failed with NoReply (said as a
  // missing reply, and nothing more), logging LogLine and R's error as
  // Read does.
  bool SendForReply(const castra::client::TRequestOutcome& R, const std::string& FailText,
                    const std::string& LogLine = {});
  // Read for a request that changes the server: a success marks the flow
  // Wrote; one that went out whole and got no reply ends it MayHaveRun
  // (Failed, and logged as a write that may have been done, when no
  // Cancel stopped it).
  bool Write(const castra::client::TRequestOutcome& R, const std::string& FailText,
             const std::string& LogLine = {});
  // Write for a removal. When the server refuses it (it answered Fail),
  // StillThere, a read of whether the item is still on the server, decides
  // how: an item no longer there leaves the flow Done and Gone (the
  // removal's aim holds; the report says it was gone), and true is
  // returned. An item still there, or a read that could not tell, leaves
  // the refusal as Write does; a read the user stopped ends the flow
  // Cancelled.
  bool Remove(const castra::client::TRequestOutcome& R,
              const std::function<castra::client::TRequestResult<bool>()>& StillThere, const std::string& FailText,
              const std::string& LogLine = {});
  // Ends the flow at the step in flight.
  void Fail(const std::string& Text);
  // Ends it at a write of the step in flight that went out whole and got
  // no reply, whatever ended the wait (a bound of the step's own): it may
  // have run. FailText is kept as the outcome's Text.
  void Unanswered(const castra::client::TRequestOutcome& R, const std::string& FailText);
  void Cancel();
  // What the end leaves for the user (TFlowOutcome::Left).
  void Leave(const std::string& State);
  // True while no step has ended the flow.
  bool Going() const { return FOut.Done(); }
  // The step in flight ("" before the first).
  const std::string& Step() const { return FStep; }
  // The outcome so far, for a step that must restore or amend it.
  TFlowOutcome& Outcome() { return FOut; }

 private:
  enum class TKind { Read, SendForReply, Write };
  bool Ended(const castra::client::TRequestOutcome& R, TKind Kind, const std::string& FailText,
             const std::string& LogLine);
  void Named(std::string Step, const QString& Text, bool Shown);

  TRequestRunner& FRunner;
  TFlowOutcome& FOut;
  std::string FPlace;
  std::string FStep;
};

// A StillThere of TFlowSteps::Remove from a read of what holds the item:
// Read's outcome, and true when the read succeeded and Is takes one of
// Items (what Read read) for the item.
template <class T, class TItems, class TIs>
castra::client::TRequestResult<bool> StillThere(const castra::client::TRequestResult<T>& Read, const TItems& Items,
                                                TIs Is) {
  castra::client::TRequestResult<bool> there;
  static_cast<castra::client::TRequestOutcome&>(there) = Read;
  there.Value = Read.Ok && std::any_of(std::begin(Items), std::end(Items), Is);
  return there;
}

// The wait a flow's work runs in: it runs Work and says how the wait
// ended (Runner.TryRun, or a progress window of the program's own that
// runs it with TRequestRunner::TryRun and stops it itself). NotStarted
// tells nothing itself and gives the reason in Why.
using TFlowWait = std::function<TRequestRunner::TOutcome(const std::function<void()>& Work, std::string& Why)>;

namespace detail {
// The frame around a flow's work: the wait, Busy, and the closing log
// line of a failure.
void RunSteps(TFlowOutcome& Out, const std::string& Place, const std::function<void()>& Work,
              const TFlowWait& Wait);
}  // namespace detail

// Runs Work(steps) in one wait of Runner. Place names the flow in its log
// lines ("" for a flow that logs its own): a Failed flow's lines end with
// "<Place>:*EXCEPTION* " and its Text; an unanswered write's line names
// it. An exception of the work fails the flow at its step with its
// message. A wait that could not start (the program waits for another)
// is Busy; one for which no thread could be made is Failed with
// NotStarted, its Text the reason, nothing sent (logged as the runner logs
// it, NotStartedLogLine, whatever Place is: no "*EXCEPTION*").
// Cancellable false: a wait without Cancel (a step that must run, within a
// bound of its own).
template <class TWork>
void RunFlow(TRequestRunner& Runner, TFlowOutcome& Out, const std::string& Place, TWork Work,
             bool Cancellable = true);

// Logs how far a flow that changes the server came when it ended short, in
// the same words in every program, as one line of Out's:
//   "<Place>: <What> cancelled after <Done>, <Step> was sent and may have been done<Tail>"
// " after <Done>" (how far the flow came: "2 removed") is left out when
// Done is empty, and the part of the step when it did not go out whole.
// A write without a reply (Failed with MayHaveRun) reads "got no reply"
// for "cancelled" and ends with the request's error in brackets; its line
// takes the place of the one its step logged (TFlowSteps::Unanswered), so
// that one end is one line, named by Place. Nothing is logged where the
// line would add nothing: a flow that ran to its end, failed plainly or
// was Busy, or a stop that changed nothing and tells no progress. True
// when a line was logged.
bool LogStopped(TFlowOutcome& Out, const std::string& Place, const std::string& What, const std::string& Done = {},
                const std::string& Tail = {});

// RunFlowAs in a wait of the program's own (Wait); Runner is the runner
// that wait belongs to, which shows the steps' texts.
template <class TSteps, class TWork>
void RunFlowIn(TRequestRunner& Runner, const TFlowWait& Wait, TFlowOutcome& Out, const std::string& Place,
               TWork Work) {
  TSteps steps(Runner, Out, Place);
  detail::RunSteps(
      Out, Place,
      [&] {
        try {
          Work(steps);
        } catch (const std::exception& e) {
          steps.Fail(e.what());
        }
      },
      Wait);
}

// The same with steps of the program's own (a TFlowSteps with steps of
// its kind, made from the same three arguments).
template <class TSteps, class TWork>
void RunFlowAs(TRequestRunner& Runner, TFlowOutcome& Out, const std::string& Place, TWork Work,
               bool Cancellable = true) {
  RunFlowIn<TSteps>(
      Runner,
      [&Runner, Cancellable](const std::function<void()>& W, std::string& Why) {
        return Runner.TryRun(W, Why, Cancellable);
      },
      Out, Place, std::move(Work));
}

template <class TWork>
void RunFlow(TRequestRunner& Runner, TFlowOutcome& Out, const std::string& Place, TWork Work, bool Cancellable) {
  RunFlowAs<TFlowSteps>(Runner, Out, Place, std::move(Work), Cancellable);
}

}  // namespace castra::ui
