#include "Clients/common/ui/FlowRun.h"

#include <exception>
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

bool TFlowSteps::Query(const TRequestOutcome& R, const std::string& FailText, const std::string& LogLine) {
  return !Ended(R, TKind::Query, FailText, LogLine);
}

bool TFlowSteps::Write(const TRequestOutcome& R, const std::string& FailText, const std::string& LogLine) {
  if (R.Ok) FOut.Wrote = true;
  return !Ended(R, TKind::Write, FailText, LogLine);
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
  if (Kind == TKind::Query && R.MayHaveRun()) FOut.NoReply = true;
  if (!LogLine.empty()) FOut.LogLines.push_back(LogLine + R.Error);
  Fail(FailText);
  return true;
}

void TFlowSteps::Fail(const std::string& Text) {
  FOut.State = TFlowOutcome::TState::Failed;
  FOut.Step = FStep;
  FOut.Text = Text;
}

void TFlowSteps::Unanswered(const TRequestOutcome& R, const std::string& FailText) {
  // Not a failure: the server may have done it.
  FOut.LogLines.push_back((FPlace.empty() ? std::string() : FPlace + ": ") + FStep +
                          " got no reply after it was sent; it may have been done (" + R.Error + ")");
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

std::string StoppedLine(const TFlowOutcome& Out, const std::string& Place, const std::string& What,
                        const std::string& Done) {
  const bool stopped = Out.Cancelled() && !Out.Busy;
  if (!stopped && !Out.Unanswered()) return {};
  if (Done.empty() && !(stopped && Out.MayHaveChanged())) return {};
  std::string line = Place + ": " + What + (stopped ? " cancelled" : " got no reply");
  if (!Done.empty()) line += " after " + Done;
  if (Out.MayHaveRun) line += ", " + Out.Step + " was sent and may have been done";
  return line;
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
  if (Out.Failed() && !Out.MayHaveRun && !Place.empty()) Out.LogLines.push_back(Place + ":*EXCEPTION* " + Out.Text);
}

}  // namespace detail

}  // namespace castra::ui
