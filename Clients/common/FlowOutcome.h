// What a flow came to: the one outcome of every piece of work that runs
// one or more requests in one wait (a lock, a read, a write, a release;
// a store and a restart) and is shown by its window afterwards.
//
// A flow ends in one of three states: Done (every step ran), Cancelled
// (stopped at Step) or Failed (at Step). Four things ride on them:
//
// - MayHaveRun: the request at Step changes the server, went out whole
//   and got no reply, so the server may have done it. This is one rule,
//   whatever kept the reply away: the user's Cancel, a connection that
//   broke, a server that stopped answering. A Failed outcome with
//   MayHaveRun (Unanswered) is never reported as a failure: the window
//   says the change may have reached the server, keeps the request's
//   error on a line of its own, and reads the state again where it reads
//   it after a Cancel.
// - Wrote: a write of the flow succeeded before it ended, so a flow
//   stopped later has changed the server all the same.
// - Busy: the program was already waiting for other work, so nothing of
//   the flow ran. A Busy flow is Cancelled with nothing sent: it says
//   nothing, reads nothing again, and is no failure (timer work skips its
//   tick). It is the same in every program.
// - NotStarted: no thread could be made for the flow's wait (the machine
//   is out of threads or memory), so nothing of it ran and nothing was
//   sent. It is Failed at no Step, its Text the reason.
// - NoReply: the request at Step, sent for its reply alone (to a device,
//   TFlowSteps::SendForReply), got none: it never reached the server
//   whole, or its reply never came. It is Failed, and said as a missing
//   reply after the window's sentence: nothing more.
// - Gone: the removal at Step was refused because what it was to remove
//   is no longer on the server (another client, or an earlier removal
//   whose reply was lost, removed it): a read after the refusal found it
//   gone. The flow is Done, for the removal's aim holds, and the window
//   says that it was gone, never that the removal failed.
//
// A plain failure (the server answered Fail, the request never went out
// whole, a read that got no reply) is Failed without MayHaveRun or
// NoReply: the window shows its own failure box with its own text and
// code.
#pragma once

#include <string>
#include <vector>

namespace castra::client {

struct TFlowOutcome {
  enum class TState {
    Done,       // every step ran and succeeded
    Cancelled,  // stopped at Step: the user's Cancel (or a close), or Busy
    Failed,     // ended at Step without what it needed (see MayHaveRun)
  };
  TState State = TState::Done;
  // The step the flow ended at (the request's name, "CreateUser"); ""
  // for a flow that ran to its end, or that was Busy.
  std::string Step;
  // Failed: the program's own text for its failure box, after the box's
  // sentence (as a rule the error-code suffix, " (Cadwin-ADDUSER-003)").
  std::string Text;
  // The error of the request at Step as the request files give it
  // ("Command failed, ..." or why no reply came); "" when it had none.
  std::string Error;
  // The server's own reason when it answered Fail at Step (unescaped).
  std::string ServerError;
  // The lines to log for the outcome, in order.
  std::vector<std::string> LogLines;
  // What the end left that the user must be told, with how to end it (a
  // record left locked, a module left off); said on a line of its own
  // after whatever the window shows. "" for nothing.
  std::string Left;
  // The write at Step went out whole and got no reply: it may have run.
  bool MayHaveRun = false;
  // A write of the flow succeeded before its end.
  bool Wrote = false;
  // Cancelled because another wait of the program ran: nothing was sent.
  bool Busy = false;
  // Failed at a request sent for its reply that got none.
  bool NoReply = false;
  // Failed before its first step: no thread could be made for its wait.
  bool NotStarted = false;
  // Done: the removal at Step found its item already gone.
  bool Gone = false;

  bool Done() const { return State == TState::Done; }
  bool Cancelled() const { return State == TState::Cancelled; }
  bool Failed() const { return State == TState::Failed; }
  // Failed at a write that may have run: reported as such, never as a
  // failure.
  bool Unanswered() const { return Failed() && MayHaveRun; }
  // The server may hold a change of the flow that the flow did not see
  // through to its end.
  bool MayHaveChanged() const { return Wrote || MayHaveRun; }
};

template <class T>
struct TFlowResult : TFlowOutcome {
  T Value{};  // what the flow read or made; as made (empty) unless Done
};

}  // namespace castra::client
