#include "Clients/common/ui/FlowReport.h"

#include <exception>
#include <utility>

#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"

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

}  // namespace

QString NoReplyNotice(const TFlowOutcome& Outcome) {
  return WithLines(QString::fromUtf8(NoReplyText), {Q(Outcome.Error), Q(Outcome.Left)});
}

bool Report(QWidget* Window, const TFlowOutcome& Outcome, const TFlowReport& How) {
  for (const std::string& line : Outcome.LogLines) Log(line);
  bool reread = false;
  if (Outcome.Cancelled()) {
    ShowCancelled(Window, Outcome.MayHaveChanged(), Q(Outcome.Left));
    reread = Outcome.MayHaveChanged();
  } else if (Outcome.Unanswered()) {
    Dialogs().MessageBox(Window, TBoxKind::Warning, NoReplyNotice(Outcome));
    reread = true;
  } else if (Outcome.Failed()) {
    Dialogs().MessageBox(Window, TBoxKind::Error, WithLines(How.Failure + Q(Outcome.Text), {How.More, Q(Outcome.Left)}));
  }
  if (reread && How.Reread) How.Reread();
  return Outcome.Done();
}

TOperations::TOperations(QWidget* Window, std::function<void()> Reread, std::function<void(const QString&)> Status)
    : FWindow(Window), FReread(std::move(Reread)), FStatus(std::move(Status)) {}

void TOperations::Run(const QString& StatusText, const std::string& Place, const std::function<void()>& Operation) {
  if (FStatus) FStatus(StatusText);
  FStopped = false;
  try {
    Operation();
  } catch (const std::exception& e) {
    // The operations show their own failures; this is the last guard.
    Log(Place + ":*EXCEPTION* " + e.what());
    Dialogs().MessageBox(FWindow, TBoxKind::Error, QString::fromUtf8(e.what()));
  }
  if (FStatus) FStatus(QString());
  if (!FStopped && FReread) FReread();
}

bool TOperations::Report(const TFlowOutcome& Outcome, const TFlowReport& How) {
  if (Outcome.Cancelled()) FStopped = true;
  return castra::ui::Report(FWindow, Outcome, How);
}

}  // namespace castra::ui
