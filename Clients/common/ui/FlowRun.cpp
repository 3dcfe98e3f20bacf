#include "Clients/common/ui/FlowRun.h"

#include <exception>
#include <iterator>
#include <utility>

namespace castra::ui {

using castra::client::TRequestOutcome;

TFlowSteps::TFlowSteps(TRequestRunner& Runner, TFlowOutcome& Out, std::string Place)
    : FRunner(Runner), FOut(Out), FPlace(std::move(Place)) {}

void TFlowSteps::Begin(std::string Step, const QString& Text) { Named(std::move(Step), Text, false); }

void TFlowSteps::BeginShown(std::string Step, const QString& Text) { Named(std::move(Step), Text, true); }

void TFlowSteps::Named(std::string Step, const QString& Text, bool Shown) {
  FStep = std::move(Step);
  FRunner.ShowStep(Text, Shown && !Text.isEmpty());
}

bool TFlowSteps::Read(const TRequestOutcome& R, const std::string& FailText, const std::string& LogLine) {
  return !Ended(R, TKind::Read, FailText, LogLine);
}

bool TFlowSteps::SendForReply(const TRequestOutcome& R, const std::string& FailText, const std::string& LogLine) {
  return !Ended(R, TKind::SendForReply, FailText, LogLine);
}

bool TFlowSteps::Write(const TRequestOutcome& R, const std::string& FailText, const std::string& LogLine) {
  if (R.Ok) FOut.Wrote = true;
  return !Ended(R, TKind::Write, FailText, LogLine);
}

bool TFlowSteps::Remove(const TRequestOutcome& R,
                        const std::function<castra::client::TRequestResult<bool>()>& StillThere,
                        const std::string& FailText, const std::string& LogLine) {
  if (R.Ok || !R.Answered) return Write(R, FailText, LogLine);
  // Refused: was there anything left to remove?
  const std::string step = FStep;
  const castra::client::TRequestResult<bool> there = StillThere();
  FStep = step;
  if (there.Cancelled()) {
    Cancel();
    return false;
  }
  if (there.Ok && !there.Value) {
    FOut.Gone = true;
    FOut.Step = step;
    return true;
  }
  return Write(R, FailText, LogLine);
}

bool TFlowSteps::Ended(const TRequestOutcome& R, TKind Kind, const std::string& FailText,
                       const std::string& LogLine) {
  if (R.Ok) return false;
  FOut.Error = R.Error;
  FOut.ServerError = R.ServerError;
  const bool write = Kind == TKind::Write;
  if (write && R.MayHaveRun()) FOut.MayHaveRun = true;
  if (R.Cancelled()) {
    Cancel();
    return true;
  }
  if (write && R.MayHaveRun()) {
    Unanswered(R, FailText);
    return true;
  }
  // Asked for its answer alone: whether the request never reached the
  // server whole or its reply never came, no answer is all there is to say.
  if (Kind == TKind::SendForReply && !R.Answered) FOut.NoReply = true;
  if (!LogLine.empty()) FOut.LogLines.push_back(LogLine + R.Error);
  Fail(FailText);
  return true;
}

void TFlowSteps::Fail(const std::string& Text) {
  FOut.State = TFlowOutcome::TState::Failed;
  FOut.Step = FStep;
  FOut.Text = Text;
}

namespace {

// The line of a write that got no reply, after the place of its flow.
std::string UnansweredLine(const std::string& Step, const std::string& Error) {
  return Step + " got no reply after it was sent; it may have been done (" + Error + ")";
}

}  // namespace

void TFlowSteps::Unanswered(const TRequestOutcome& R, const std::string& FailText) {
  // Not a failure: the server may have done it.
  FOut.LogLines.push_back((FPlace.empty() ? std::string() : FPlace + ": ") + UnansweredLine(FStep, R.Error));
  FOut.Error = R.Error;
  FOut.ServerError.clear();
  FOut.MayHaveRun = true;
  Fail(FailText);
}

void TFlowSteps::Cancel() {
  FOut.State = TFlowOutcome::TState::Cancelled;
  FOut.Step = FStep;
}

void TFlowSteps::Leave(const std::string& State) { FOut.Left = State; }

bool LogStopped(TFlowOutcome& Out, const std::string& Place, const std::string& What, const std::string& Done,
                const std::string& Tail) {
  const bool stopped = Out.Cancelled() && !Out.Busy;
  const bool unanswered = Out.Unanswered();
  if (!stopped && !unanswered) return false;
  if (stopped && Done.empty() && !Out.MayHaveChanged()) return false;
  std::string line = Place + ": " + What + (stopped ? " cancelled" : " got no reply");
  if (!Done.empty()) line += " after " + Done;
  if (Out.MayHaveRun) line += ", " + Out.Step + " was sent and may have been done";
  line += Tail;
  if (unanswered) {
    line += " (" + Out.Error + ")";
    // The step's own line says less: this one stands for it.
    const std::string own = UnansweredLine(Out.Step, Out.Error);
    for (auto l = Out.LogLines.rbegin(); l != Out.LogLines.rend(); ++l) {
      if (l->size() >= own.size() && l->compare(l->size() - own.size(), own.size(), own) == 0) {
        Out.LogLines.erase(std::next(l).base());
        break;
      }
    }
  }
  Out.LogLines.push_back(line);
  return true;
}

namespace detail {

void RunSteps(TFlowOutcome& Out, const std::string& Place, const std::function<void()>& Work,
              const TFlowWait& Wait) {
  std::string why;
  try {
    const TRequestRunner::TOutcome ran = Wait(Work, why);
    if (ran == TRequestRunner::TOutcome::Busy) {
      Out.State = TFlowOutcome::TState::Cancelled;
      Out.Busy = true;
    } else if (ran == TRequestRunner::TOutcome::NotStarted) {
      // No thread for the work: nothing of it ran, nothing was sent.
      Out.State = TFlowOutcome::TState::Failed;
      Out.NotStarted = true;
      Out.Text = why;
    }
  } catch (const std::exception& e) {
    // The wait itself failed around its work.
    Out.State = TFlowOutcome::TState::Failed;
    Out.Text = e.what();
  }
  if (Out.NotStarted) {
    // No step ran, so none logged anything: the want of a thread is
    // logged as the runner logs it, whatever the flow's place, in one
    // line as in every other wait of every program.
    Out.LogLines.push_back(NotStartedLogLine(Out.Text));
  } else if (Out.Failed() && !Out.MayHaveRun && !Place.empty()) {
    Out.LogLines.push_back(Place + ":*EXCEPTION* " + Out.Text);
  }
}

}  // namespace detail

}  // namespace castra::ui
