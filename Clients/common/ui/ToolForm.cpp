#include "Clients/common/ui/ToolForm.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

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
  std::string why;
  const TRequestRunner::TOutcome ran = TRequestRunner::Of(Form).TryRun(
      [&] { start = castra::client::StartTool(static_cast<int>(Args.size()), argv.data(), Info.Name, token); }, why);
  TClientProgram* program = TClientProgram::Current();
  if (ran == TRequestRunner::TOutcome::NotStarted) {
    // The session could not be checked: the start-up box of the check,
    // then what could not be done and why. No tool stands without it.
    if (program != nullptr) program->Log("FormCreate:*ERROR* " + why);
    Dialogs().MessageBox(nullptr, TBoxKind::Stop,
                         NotStartedBox(QString::fromStdString(castra::client::NotLoggedInBox(Info.Name)), why));
    if (program != nullptr) program->EndStart(1);
    return false;
  }
  // A check the user stopped ends the program without a word: no failure.
  if (ran != TRequestRunner::TOutcome::Done || start.Code == TToolStartCode::Cancelled) return false;
  if (start.Code != TToolStartCode::Ok) {
    Dialogs().MessageBox(nullptr, TBoxKind::Stop, QString::fromStdString(start.BoxText));
    if (program != nullptr) program->EndStart(1);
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
// How long a shown window is watched for its frame (20 ms a look): a
// window manager that draws none never gives one.
constexpr int kFrameLookMs = 20;
constexpr int kFrameLooks = 500;
// A placed window counts as standing once its frame has stood where it was
// put for this many looks in a row; one that does not is put there again,
// this many times at most.
constexpr int kStandingLooks = 10;
constexpr int kPlacings = 3;

// The platforms whose windows get a window manager's frame.
bool Framed() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The window manager's frame around Window, empty while it has none. Where
// the window manager does not announce its frame, Qt measures it from the
// windows around the window; a frame measured before the window manager
// gave it its size has sides below zero, and is no frame yet.
QMargins FrameOf(const QWidget* Window) {
  const QWindow* handle = Window->windowHandle();
  const QMargins m = handle != nullptr ? handle->frameMargins() : QMargins();
  if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return QMargins();
  return m;
}

// Where a window's frame goes, given the frame's margins.
using TPlace = std::function<QRect(const QMargins&)>;

// Puts Window's frame at Frame, Margins being the frame around it.
void Apply(QWidget* Window, const QRect& Frame, const QMargins& Margins) {
  const QRect client = Frame.marginsRemoved(Margins);
  if (Window->testAttribute(Qt::WA_WState_Created)) {
    // The window system has the window: its client area is placed, and Qt
    // tells the window manager where the frame goes from the margins.
    Window->setGeometry(client);
  } else {
    // Not yet made: the position is the frame's own.
    Window->move(Frame.topLeft());
    Window->resize(client.size());
  }
}

// Places a window again once it shows with its frame, then watches it
// until its frame stands where it was put, and goes. The first place was
// taken with a guessed frame, or, for a window the window system already
// had, given as the client area's place, which some window managers then
// frame upwards (the title bar over whatever stood above). Once shown, the
// window may still end elsewhere: the frame Qt read first may not be the
// window manager's last, or the window's least size, known only once its
// layout is done, may be more than the place left it. Each look places it
// by the frame and least size it has then.
class TFramePlacer : public QObject {
 public:
  TFramePlacer(QWidget* Window, TPlace Place) : QObject(Window), FWindow(Window), FPlace(std::move(Place)) {
    setObjectName(QStringLiteral("FramePlacer"));
    Window->installEventFilter(this);
    connect(&FLook, &QTimer::timeout, this, &TFramePlacer::Look);
    if (Window->isVisible()) Start();
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == FWindow && Event->type() == QEvent::Show) Start();
    return false;
  }

 private:
  void Start() {
    FLooks = 0;
    FStanding = 0;
    FPlacings = 0;
    FLook.start(kFrameLookMs);
  }
  void Look() {
    if (++FLooks >= kFrameLooks) return Done();
    const QMargins margins = FrameOf(FWindow);
    if (margins.isNull()) return;
    const QRect wanted = FPlace(margins);
    if (FPlacings > 0 && FWindow->geometry().marginsAdded(margins) == wanted) {
      if (++FStanding >= kStandingLooks) Done();
      return;
    }
    FStanding = 0;
    if (FPlacings == kPlacings) return Done();
    ++FPlacings;
    Apply(FWindow, wanted, margins);
  }
  void Done() {
    FLook.stop();
    deleteLater();
  }

  QWidget* FWindow;
  TPlace FPlace;
  QTimer FLook;
  int FLooks = 0;
  int FStanding = 0;  // looks in a row the frame stood where it was put
  int FPlacings = 0;  // places given since the window showed
};

// Places Window by Place now and, on a platform with frames, again once
// it shows with its frame.
void PlaceFramed(QWidget* Window, const TPlace& Place) {
  delete Window->findChild<TFramePlacer*>(QStringLiteral("FramePlacer"), Qt::FindDirectChildrenOnly);
  QMargins margins = FrameOf(Window);
  if (margins.isNull() && Framed()) margins = kFrameAllowance;
  Apply(Window, Place(margins), margins);
  if (Framed()) new TFramePlacer(Window, Place);
}

QRect AreaOf(const QScreen* Screen) {
  if (Screen == nullptr) Screen = QGuiApplication::primaryScreen();
  return Screen != nullptr ? Screen->availableGeometry() : QRect();
}

QRect Centred(QSize Size, const QMargins& Frame, const QRect& Area) {
  QRect outer(QPoint(0, 0), Size.grownBy(Frame));
  if (!Area.isValid()) return outer;
  outer.moveCenter(Area.center());
  return KeepInside(outer, Area);
}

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

QRect BelowBar(const QRect& Bar, QSize Size, QSize Minimum, const QMargins& Frame, const QRect& Area) {
  Minimum = Minimum.expandedTo(QSize(0, 0));
  const QSize full = Size.expandedTo(Minimum).grownBy(Frame);
  const QSize least = Minimum.grownBy(Frame);
  QRect outer(QPoint(Bar.left(), Bar.bottom() + 1), full);
  if (!Area.isValid()) return outer;
  // Across: at the bar's left, inside the area as far as the width allows.
  if (outer.width() > Area.width()) outer.setWidth(std::max(Area.width(), least.width()));
  if (outer.right() > Area.right()) outer.moveRight(Area.right());
  if (outer.left() < Area.left()) outer.moveLeft(Area.left());
  // Down: below the bar, shrunk to the room there; else above it; else
  // at the least height, on the side where it covers the least of the bar.
  const int below = std::max(Bar.bottom() + 1, Area.top());
  const int roomBelow = Area.bottom() + 1 - below;
  const int roomAbove = Bar.top() - Area.top();
  int top = below;
  int height = std::min(full.height(), roomBelow);
  if (roomBelow < least.height()) {
    if (roomAbove >= least.height()) {
      height = std::min(full.height(), roomAbove);
      top = Bar.top() - height;
    } else {
      height = std::min(least.height(), Area.height());
      top = roomBelow >= roomAbove ? Area.bottom() + 1 - height : Area.top();
    }
  }
  outer.moveTop(top);
  outer.setHeight(height);
  return outer;
}

void PlaceWindow(QWidget* Form, const castra::client::TToolPlacement& Placement) {
  // Sizeable either way (a layout keeps its own least size).
  Form->setMinimumSize(0, 0);
  Form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (Placement.Centred) {
    CentreOnScreen(Form);
    return;
  }
  const QRect bar(Placement.Left, Placement.BarTop, Placement.Width, Placement.Top - Placement.BarTop);
  const QSize wanted(Placement.Width, Placement.Height.value_or(Form->height()));
  const QScreen* screen = QGuiApplication::screenAt(QPoint(bar.left(), Placement.Top));
  if (screen == nullptr) screen = QGuiApplication::screenAt(bar.center());
  if (screen == nullptr) screen = Form->screen();
  const QRect area = AreaOf(screen);
  // The least size is taken at each placing: it is known only once the
  // window's layout has been done.
  PlaceFramed(Form, [=](const QMargins& Frame) {
    return BelowBar(bar, wanted, Form->minimumSizeHint().expandedTo(Form->minimumSize()), Frame, area);
  });
}

void CentreOnScreen(QWidget* Window) {
  const QSize size = Window->size();
  const QRect area = AreaOf(Window->screen());
  PlaceFramed(Window, [=](const QMargins& Frame) { return Centred(size, Frame, area); });
}

QRect FrameOnScreen(const QWidget* Window) { return Window->geometry().marginsAdded(FrameOf(Window)); }

std::vector<std::string> CommandLine(int argc, char** argv) {
  castra::client::TakeSessionToken();
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return out;
}

}  // namespace castra::ui
