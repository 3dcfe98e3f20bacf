#include "Clients/common/ui/RequestRunner.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/WindowManagerClose.h"
#include "kovel/KOVELCancel.h"

namespace castra::ui {

namespace {

bool IsUserInput(QEvent::Type Type) {
  switch (Type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

QDialog* MakeBusyBox(QWidget* Window, bool Cancellable, kovel::TKOVELCancel& Cancel,
                     const QString& Step) {
  auto* box = new QDialog(Window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  box->setObjectName(QStringLiteral("BusyBox"));
  box->setWindowTitle(QCoreApplication::applicationName());
  // A program without a window (the launcher) has its box stand alone.
  box->setWindowModality(Window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(box);
  auto* label = new QLabel(Step.isEmpty() ? QStringLiteral("処理中です。しばらくお待ちください...") : Step, box);
  label->setObjectName(QStringLiteral("BusyLabel"));
  layout->addWidget(label);
  // Wide enough for its caption, which the window manager would cut, and
  // for its text: both are the layout's, which widens the box whenever a
  // longer step comes (a minimum set on the box itself would hold the
  // layout to it, and cut the step).
  layout->addItem(new QSpacerItem(CaptionWidth(box->windowTitle(), box->font()) - layout->contentsMargins().left() -
                                      layout->contentsMargins().right(),
                                  0, QSizePolicy::Minimum, QSizePolicy::Fixed));
  if (Cancellable) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QString::fromUtf8(CancelButtonText), box);
    cancel->setObjectName(QStringLiteral("BusyCancelBtn"));
    row->addWidget(cancel);
    layout->addLayout(row);
    auto stop = [box, label, cancel, &Cancel] {
      if (Cancel.Cancelled()) return;
      Cancel.Cancel();
      cancel->setEnabled(false);
      label->setText(QStringLiteral("中止しています..."));
    };
    QObject::connect(cancel, &QPushButton::clicked, box, stop);
    // Esc and closing the box mean Cancel; the box stays until the work ends.
    QObject::connect(box, &QDialog::rejected, box, [box, stop] {
      stop();
      box->show();
    });
  } else {
    QObject::connect(box, &QDialog::rejected, box, [box] { box->show(); });
  }
  return box;
}

// The runner that waits now, if any (GUI thread only).
TRequestRunner* gActive = nullptr;

// What waits for the end of the running wait (GUI thread only).
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> gAfterWait;

void Queue(QObject* Context, std::function<void()> Fn) {
  QTimer::singleShot(0, Context, std::move(Fn));
}

const char* const kWindowRunner = "WindowRunner";

TRequestRunner::TWorkerStart& WorkerStart() {
  static TRequestRunner::TWorkerStart start;
  return start;
}

std::thread StartWorker(std::function<void()> Body) {
  if (const TRequestRunner::TWorkerStart& start = WorkerStart()) return start(std::move(Body));
  return std::thread(std::move(Body));
}

// Why a wait could not start: NotStartedReason and What. Out of memory,
// the text may not be made: it stays empty then.
void NotStartedWhy(std::string& Why, const char* What) noexcept {
  try {
    Why = std::string(NotStartedReason) + What;
  } catch (...) {
    Why.clear();
  }
}

}  // namespace

TRequestRunner& TRequestRunner::Of(QWidget* Widget) {
  QWidget* window = Widget != nullptr ? Widget->window() : nullptr;
  QObject* owner = window != nullptr ? static_cast<QObject*>(window) : QCoreApplication::instance();
  auto* runner = owner->findChild<TRequestRunner*>(QLatin1String(kWindowRunner), Qt::FindDirectChildrenOnly);
  if (runner == nullptr) {
    runner = new TRequestRunner(window);
    runner->setParent(owner);
    runner->setObjectName(QLatin1String(kWindowRunner));
  }
  return *runner;
}

bool TRequestRunner::AnyRunning() { return gActive != nullptr; }

bool TRequestRunner::CancelRunning() {
  if (gActive == nullptr) return false;
  // The caller's own window stops its work itself, as its Cancel does.
  if (!gActive->FOwnBox.isNull()) {
    gActive->FOwnBox->reject();
  } else if (gActive->FCancellable && gActive->FCancel != nullptr) {
    gActive->FCancel->Cancel();
  }
  return true;
}

void TRequestRunner::CloseWhenIdle(QWidget* Window, bool StopWaits) {
  const QPointer<QWidget> window(Window);
  if (window.isNull()) return;
  if (gActive != nullptr) {
    if (StopWaits) CancelRunning();
    gAfterWait.emplace_back(window, [window, StopWaits] { CloseAfterBoxes(window, StopWaits); });
    return;
  }
  if (!window->close() || !QGuiApplication::quitOnLastWindowClosed()) return;
  for (const QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->isVisible() && w->transientParent() == nullptr) return;
  }
  QCoreApplication::quit();
}

void TRequestRunner::CloseAfterBoxes(const QPointer<QWidget>& Window, bool StopWaits) {
  if (Window.isNull()) return;
  // A box the stopped work opened after its wait (its notice of what the
  // Cancel left) is read first: the close waits until no box is up.
  if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != Window) {
    QTimer::singleShot(100, Window, [Window, StopWaits] { CloseAfterBoxes(Window, StopWaits); });
    return;
  }
  CloseWhenIdle(Window, StopWaits);
}

TRequestRunner::TRequestRunner(QWidget* Window) : QObject(Window), FWindow(Window) {}

TRequestRunner::~TRequestRunner() {
  if (gActive == this) gActive = nullptr;
}

bool TRequestRunner::eventFilter(QObject* Watched, QEvent* Event) {
  if (!FRunning || !IsUserInput(Event->type())) return false;
  auto* w = qobject_cast<QWidget*>(Watched);
  if (w == nullptr) return false;
  // The busy box itself takes input; every window of the program waits.
  if (!FBusyBox.isNull() && (w == FBusyBox || FBusyBox->isAncestorOf(w))) return false;
  if (Event->type() == QEvent::Close) {
    // A tool tip or a popup closes itself as the busy box takes the focus:
    // not the user leaving.
    if (!w->isWindow() || (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog)) return false;
    // Held, as other input is, but not dropped: the user is leaving, so the
    // wait is stopped as its Cancel would, and the window closes once the
    // wait has ended (a program asked to end, ends then). A close that no
    // one sees would count as accepted, the window gone from behind its wait.
    Event->ignore();
    CloseWhenIdle(w, true);
  }
  return true;
}

bool TRequestRunner::BlockedByThisWait(const QWidget* Window) const {
  // The runner's window and the windows beneath it, up to one that a
  // modal window of the program's own blocks anyway.
  for (const QWidget* w = FWindow; w != nullptr;
       w = w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr) {
    if (w == Window) return true;
    if (w->isModal()) return false;
  }
  return false;
}

void TRequestRunner::ShowBusyBox() {
  if (!FBusyBox.isNull() || FCancel == nullptr || !FRunning) return;
  if (!FOwnBox.isNull()) {
    FBusyBox = FOwnBox;
  } else {
    FBusyBox = MakeBusyBox(FWindow, FCancellable, *FCancel, FStep);
  }
  FBusyBox->show();
  FBusyBox->raise();
  FBusyBox->activateWindow();
  if (std::exchange(FStepPending, false)) emit StepShown(FStep);
}

void TRequestRunner::ShowStep(const QString& Text, bool AtOnce) {
  QMetaObject::invokeMethod(
      this,
      [this, Text, AtOnce] {
        if (!AtOnce) {
          if (FBusyBox.isNull()) {
            // Shown and told with the box, once it is due.
            FStep = Text;
            FStepPending = !Text.isEmpty();
            return;
          }
          if (Text.isEmpty()) return;
        }
        FStep = Text;
        FStepPending = false;
        if (FRunning) ShowBusyBox();
        if (!FBusyBox.isNull() && FBusyBox != FOwnBox) {
          auto* label = FBusyBox->findChild<QLabel*>(QStringLiteral("BusyLabel"));
          // A cancelled box keeps saying that it stops.
          if (label != nullptr && !(FCancel != nullptr && FCancel->Cancelled())) label->setText(Text);
        }
        emit StepShown(Text);
      },
      Qt::QueuedConnection);
}

TRequestRunner::TOutcome TRequestRunner::Run(const std::function<void()>& Work, const QString& Sentence,
                                             bool Cancellable) {
  std::string why;
  const TOutcome outcome = Wait(Work, Cancellable, nullptr, why);
  if (outcome == TOutcome::NotStarted) ShowNotStarted(FWindow, Sentence, why);
  return outcome;
}

TRequestRunner::TOutcome TRequestRunner::RunWith(QDialog* Box, const std::function<void()>& Work,
                                                 const QString& Sentence) {
  std::string why;
  const TOutcome outcome = Wait(Work, true, Box, why);
  if (outcome == TOutcome::NotStarted) ShowNotStarted(FWindow, Sentence, why);
  return outcome;
}

TRequestRunner::TOutcome TRequestRunner::TryRun(const std::function<void()>& Work, std::string& Why,
                                                bool Cancellable, QDialog* Box) {
  Why.clear();
  return Wait(Work, Cancellable, Box, Why);
}

TRequestRunner::TOutcome TRequestRunner::Pause(int Ms) {
  std::string why;
  return Wait({}, false, nullptr, why, Ms);
}

void TRequestRunner::SetWorkerStart(TWorkerStart Start) { WorkerStart() = std::move(Start); }

void TRequestRunner::Hold(kovel::TKOVELCancel& Cancel, bool Cancellable, QDialog* Box) {
  gActive = this;
  FRunning = true;
  FCancel = &Cancel;
  FCancellable = Cancellable;
  FOwnBox = Box;
  FStep.clear();
  FStepPending = false;
  qApp->installEventFilter(this);
}

void TRequestRunner::LetGo() {
  if (!FBusyBox.isNull()) {
    FBusyBox->hide();
    if (FBusyBox != FOwnBox) delete FBusyBox.data();
  }
  FBusyBox = nullptr;
  FOwnBox = nullptr;
  qApp->removeEventFilter(this);
  FRunning = false;
  FCancel = nullptr;
  if (gActive == this) gActive = nullptr;
  // What waited for the wait's end runs from the event loop; a machine out
  // of memory may drop it, never the program.
  try {
    for (auto& [context, fn] : std::exchange(gAfterWait, {})) {
      if (!context.isNull()) Queue(context, std::move(fn));
    }
  } catch (...) {
  }
}

TRequestRunner::TOutcome TRequestRunner::Wait(const std::function<void()>& Work, bool Cancellable, QDialog* Box,
                                              std::string& Why, int PauseMs) {
  if (gActive != nullptr) return TOutcome::Busy;
  kovel::TKOVELCancel cancel;
  std::exception_ptr failure;
  std::optional<QEventLoop> loop;
  std::optional<QTimer> busyTimer;
  std::optional<QTimer> pauseTimer;
  std::optional<TWindowManagerClose> closes;
  std::thread worker;
  // Whatever ends the wait, an exception among it: the program lets go of
  // it (input, the busy mark, the box) once the worker, which reaches the
  // locals above, has been stopped and joined.
  struct THeld {
    TRequestRunner* Runner = nullptr;
    ~THeld() {
      if (Runner != nullptr) Runner->LetGo();
    }
  } held;
  struct TJoined {
    std::thread& Worker;
    kovel::TKOVELCancel& Cancel;
    ~TJoined() {
      if (!Worker.joinable()) return;
      Cancel.Cancel();
      Worker.join();
    }
  } joined{worker, cancel};

  // A machine out of threads, process numbers or memory refuses the wait
  // before anything of the work ran: it is NotStarted, the program runs on.
  bool started = false;
  try {
    held.Runner = this;
    Hold(cancel, Cancellable, Box);
    // The window manager's close of the window the busy box stands over
    // never comes as a close event (the box blocks the window): it is
    // taken here, and held as eventFilter holds a close.
    closes.emplace([this](QWidget* Window) {
      if (!BlockedByThisWait(Window)) return false;
      CloseWhenIdle(Window, true);
      return true;
    });
    loop.emplace();
    busyTimer.emplace();
    busyTimer->setSingleShot(true);
    busyTimer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    connect(&*busyTimer, &QTimer::timeout, this, &TRequestRunner::ShowBusyBox);
    QEventLoop* ending = &*loop;
    if (Work) {
      worker = StartWorker([&cancel, &failure, &Work, ending] {
        {
          kovel::TKOVELCancelScope scope(cancel);
          try {
            Work();
          } catch (...) {
            failure = std::current_exception();
          }
        }
        QMetaObject::invokeMethod(ending, [ending] { ending->quit(); }, Qt::QueuedConnection);
      });
      busyTimer->start(BusyDelayMs);
    } else {
      pauseTimer.emplace();
      pauseTimer->setSingleShot(true);
      // As long as asked, never the 5 % less a coarse timer may take.
      pauseTimer->setTimerType(Qt::PreciseTimer);
      connect(&*pauseTimer, &QTimer::timeout, ending, &QEventLoop::quit);
      pauseTimer->start(PauseMs);
    }
    started = true;
  } catch (const std::exception& e) {
    NotStartedWhy(Why, e.what());
  } catch (...) {
    NotStartedWhy(Why, "unknown error");
  }
  if (!started) return TOutcome::NotStarted;

  loop->exec();
  if (worker.joinable()) worker.join();
  busyTimer->stop();
  if (failure) std::rethrow_exception(failure);
  return cancel.Cancelled() ? TOutcome::Cancelled : TOutcome::Done;
}

std::string NotStartedLogLine(const std::string& Why) { return "RequestRunner:*ERROR* " + Why; }

TBoxText NotStartedBox(const QString& Sentence, const std::string& Why, const QString& Left) {
  return SentenceBox(Sentence, QString::fromUtf8(NotStartedText), Why, Left);
}

void ShowNotStarted(QWidget* Parent, const QString& Sentence, const std::string& Why, const QString& Left) {
  if (auto* program = TClientProgram::Current()) program->Log(NotStartedLogLine(Why));
  Dialogs().MessageBox(Parent, TBoxKind::Error, NotStartedBox(Sentence, Why, Left));
}

}  // namespace castra::ui
