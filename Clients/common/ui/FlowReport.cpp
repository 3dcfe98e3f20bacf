#include "Clients/common/ui/FlowReport.h"

#include <exception>
#include <unordered_set>
#include <utility>

#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

using castra::client::TFlowOutcome;

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

void Log(const std::string& Line) {
  if (auto* program = TClientProgram::Current()) program->Log(Line);
}

// Text, then each of Lines that is not empty on a line of its own.
QString WithLines(QString Text, std::initializer_list<QString> Lines) {
  for (const QString& l : Lines) {
    if (!l.isEmpty()) Text += QLatin1Char('\n') + l;
  }
  return Text;
}

// The box text of a write that got no reply: NoReplyNoticeText and
// Changed, then Error and Left on lines of their own (an empty one is
// left out).
QString NoReplyNotice(const TFlowOutcome& Outcome, const QString& Changed) {
  return WithLines(QString::fromUtf8(NoReplyNoticeText) + Changed, {Q(Outcome.Error), Q(Outcome.Left)});
}

// The box text of a request sent for its reply that got none: the
// window's sentence, then NoReplyNoticeText (nothing changed), the
// request's error and Left.
TBoxText QueryNoReplyNotice(const TFlowOutcome& Outcome, const QString& Sentence) {
  return SentenceBox(Sentence, QString::fromUtf8(NoReplyNoticeText), Outcome.Error, Q(Outcome.Left));
}

// The failure box: the program's sentence and the outcome's Text, then
// More, the server's reason and Left, each on a line of its own where it
// is not empty. The Text may carry an exception's message, and the reason
// is the server's: both are named as values from outside.
TBoxText FailureText(const TFlowOutcome& Outcome, const TFlowReport& How) {
  // No code of the program's where no thread could be made: its
  // sentence, then the kit's words and the system's reason.
  TBoxText text =
      Outcome.NotStarted ? NotStartedBox(How.Failure.isEmpty() ? How.NotStarted : How.Failure, Outcome.Text)
                         : TBoxText();
  if (!Outcome.NotStarted) text.Own(How.Failure).Outside(Q(Outcome.Text));
  if (!How.More.isEmpty()) text.Own(QStringLiteral("\n") + How.More);
  if (How.Reason && !Outcome.ServerError.empty()) text.Own(QStringLiteral("\n")).Outside(Q(Outcome.ServerError));
  if (!Outcome.Left.empty()) text.Own(QStringLiteral("\n") + Q(Outcome.Left));
  return text;
}

// True when Report reads the state again after Outcome (with a Reread): a
// write that may have run, Cancel or not.
bool ReadsAgain(const TFlowOutcome& Outcome) {
  return Outcome.Cancelled() ? Outcome.MayHaveChanged() : Outcome.Unanswered();
}

}  // namespace

bool Report(QWidget* Window, const TFlowOutcome& Outcome, const TFlowReport& How) {
  for (const std::string& line : Outcome.LogLines) Log(line);
  // Taken before Reread runs: the read may change what the window keeps,
  // the outcome given here among it.
  const bool done = Outcome.Done();
  const bool reread = ReadsAgain(Outcome);
  if (Outcome.Done() && Outcome.Gone) {
    Dialogs().MessageBox(Window, TBoxKind::Info,
                         How.Gone.Shown().isEmpty() ? TBoxText().Own(QString::fromUtf8(GoneText)) : How.Gone);
  } else if (Outcome.Cancelled()) {
    if (Outcome.MayHaveChanged()) {
      Dialogs().MessageBox(Window, TBoxKind::Warning,
                           WithLines(QString::fromUtf8(CancelledNoticeText) + How.Changed, {Q(Outcome.Left)}));
    } else {
      ShowCancelled(Window, Q(Outcome.Left));
    }
  } else if (Outcome.Unanswered()) {
    Dialogs().MessageBox(Window, TBoxKind::Warning, NoReplyNotice(Outcome, How.Changed));
  } else if (Outcome.Failed() && Outcome.NoReply) {
    Dialogs().MessageBox(Window, TBoxKind::Warning, QueryNoReplyNotice(Outcome, How.Failure));
  } else if (Outcome.Failed()) {
    Dialogs().MessageBox(Window, TBoxKind::Error, FailureText(Outcome, How));
  }
  if (reread && How.Reread) How.Reread();
  return done;
}

TOperations::TOperations(QWidget* Window, std::function<void()> Reread, std::function<void(const QString&)> Status)
    : FWindow(Window), FReread(std::move(Reread)), FStatus(std::move(Status)) {}

void TOperations::Run(const QString& StatusText, const std::string& Place, const std::function<void()>& Operation) {
  if (FStatus) FStatus(StatusText);
  FStopped = false;
  FRead = false;
  try {
    Operation();
  } catch (const std::exception& e) {
    // The operations show their own failures; this is the last guard.
    Log(Place + ":*EXCEPTION* " + e.what());
    Dialogs().MessageBox(FWindow, TBoxKind::Error, QString::fromUtf8(e.what()));
  }
  if (FStatus) FStatus(QString());
  if (!FStopped && !FRead && FReread) FReread();
}

bool TOperations::Report(const TFlowOutcome& Outcome, const TFlowReport& How) {
  // A flow that could not start changed nothing, and a read after it
  // would meet the same want of threads: it ends the operation as a stop.
  if (Outcome.Cancelled() || Outcome.NotStarted) FStopped = true;
  // Every window shows what the server holds after a write that may have run.
  TFlowReport how = How;
  if (!how.Reread) how.Reread = FReread;
  if (how.Reread && ReadsAgain(Outcome)) FRead = true;
  return castra::ui::Report(FWindow, Outcome, how);
}

bool TOperations::DropRemoved(TReportList& List, int KeyColumn, const std::vector<std::string>& Removed) const {
  if (!FStopped || FRead || Removed.empty()) return false;
  // One row for each removal: two rows of one key stand for two items.
  std::unordered_multiset<std::string> gone(Removed.begin(), Removed.end());
  bool dropped = false;
  for (int i = List.topLevelItemCount() - 1; i >= 0 && !gone.empty(); --i) {
    QTreeWidgetItem* row = List.topLevelItem(i);
    const auto key = gone.find(row->text(KeyColumn).toStdString());
    if (key == gone.end()) continue;
    gone.erase(key);
    delete row;
    dropped = true;
  }
  return dropped;
}

}  // namespace castra::ui
