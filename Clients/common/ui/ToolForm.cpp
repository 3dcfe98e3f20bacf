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

  // The token the program took from the environment at the top of its
  // main; the check's worker thread gets the value, not the environment.
  const std::string token = castra::client::TakenSessionToken();
  TToolStart start;
  if (TRequestRunner::Of(Form).Run([&] {
        start = castra::client::StartTool(static_cast<int>(Args.size()), argv.data(), Info.Name, token);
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

namespace {

// The frame a window manager puts around a window before it has one to
// measure: a title bar and thin borders, taken generously.
const QMargins kFrameAllowance(6, 32, 6, 6);

}  // namespace

QRect KeepInside(QRect Frame, const QRect& Area) {
  if (Frame.width() > Area.width()) Frame.setWidth(Area.width());
  if (Frame.height() > Area.height()) Frame.setHeight(Area.height());
  if (Frame.right() > Area.right()) Frame.moveRight(Area.right());
  if (Frame.bottom() > Area.bottom()) Frame.moveBottom(Area.bottom());
  if (Frame.left() < Area.left()) Frame.moveLeft(Area.left());
  if (Frame.top() < Area.top()) Frame.moveTop(Area.top());
  return Frame;
}

void PlaceWindow(QWidget* Form, const castra::client::TToolPlacement& Placement) {
  // Sizeable either way.
  Form->setMinimumSize(0, 0);
  Form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The frame: measured once the window has one, else the allowance
  // (where a window manager draws frames: not on the platforms without
  // one, which the tests use).
  QMargins frame(Form->geometry().left() - Form->frameGeometry().left(),
                 Form->geometry().top() - Form->frameGeometry().top(),
                 Form->frameGeometry().right() - Form->geometry().right(),
                 Form->frameGeometry().bottom() - Form->geometry().bottom());
  const QString platform = QGuiApplication::platformName();
  if (frame.isNull() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
    frame = kFrameAllowance;
  QSize client = Form->size();
  QPoint at;  // the frame's top left
  if (!Placement.Centred) {
    client = QSize(Placement.Width, Placement.Height.value_or(Form->height()));
    at = QPoint(Placement.Left, Placement.Top);
  }
  QScreen* screen = Placement.Centred ? nullptr : QGuiApplication::screenAt(at);
  if (screen == nullptr) screen = Form->screen() != nullptr ? Form->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  QRect outer(at, client.grownBy(frame));
  if (Placement.Centred && area.isValid()) outer.moveCenter(area.center());
  if (area.isValid()) outer = KeepInside(outer, area);
  Form->move(outer.topLeft());
  Form->resize(outer.size().shrunkBy(frame));
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  castra::client::TakeSessionToken();
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return out;
}

}  // namespace castra::ui
