#include "Clients/common/ui/ToolForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"

namespace castra::ui {

using castra::client::TToolStart;
using castra::client::TToolStartCode;

bool ToolFormCreate(QWidget* Form, const TToolInfo& Info, const std::vector<std::string>& Args,
                    castra::client::TToolStartup& Out) {
  Form->setWindowTitle(VersionCaption(Info.CaptionHead));

  std::vector<const char*> argv;
  for (const std::string& a : Args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  TToolStart start;
  TRequestRunner runner(Form);
  if (runner.Run([&] {
        start = castra::client::StartTool(static_cast<int>(Args.size()), argv.data(), Info.Name);
      }) == TRequestRunner::TOutcome::Cancelled) {
    return false;
  }
  if (start.Code != TToolStartCode::Ok) {
    Dialogs().MessageBox(nullptr, TBoxKind::Stop, QString::fromStdString(start.BoxText));
    return false;
  }
  Out = start.Args;
  PlaceWindow(Form, castra::client::PlaceToolWindow(Out, Info.PlacedHeight));
  castra::client::LogToolStarted(Info.Name, Out.UID);
  return true;
}

void PlaceWindow(QWidget* Form, const castra::client::TToolPlacement& Placement) {
  // Sizeable either way.
  Form->setMinimumSize(0, 0);
  Form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (Placement.Centred) {
    QScreen* screen = Form->screen() != nullptr ? Form->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect area = screen->availableGeometry();
    Form->move(area.center() - QPoint(Form->width() / 2, Form->height() / 2));
    return;
  }
  Form->move(Placement.Left, Placement.Top);
  Form->resize(Placement.Width, Placement.Height.value_or(Form->height()));
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return out;
}

}  // namespace castra::ui
