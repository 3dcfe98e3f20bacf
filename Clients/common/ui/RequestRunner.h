// A window's requests run off the GUI thread, one at a time.
//
// Each top-level window has one runner (Of), made on first use and owned
// by the window; a program without a window (the launcher) has one of the
// application's own. Run() hands the work to a thread of its own and waits
// for it in a local event loop, so the window keeps painting while the
// caller reads as one step. Input to the program's windows is held off
// meanwhile; when the work takes longer than BusyDelayMs a small busy box
// comes up, with Cancel where the caller allows a stop. Cancel (or Esc)
// aborts the exchange in flight (every protocol client the work makes is
// cancelled with it) and Run() returns Cancelled once the work has ended.
//
// One wait at a time in the whole program: the GUI thread has one stack,
// so a second wait would run inside the first and hold it up. A Run() that
// comes while another runner waits (a timer's work, a queued call) runs
// nothing and returns Busy; timer work takes that as "skip this tick".
//
// Work of several steps names each step with ShowStep (from the work's
// thread): the busy box comes up at once and shows the step's text, or,
// for a step the user need not see when it is quick, shows it once the
// box is due.
//
// A window is not closed while the program waits: a close (the window
// manager's, even of a window the busy box blocks; close() from code; the
// program's end) stops the wait as its Cancel would (the user is leaving)
// and is done once the wait has ended (CloseWhenIdle). What the stopped
// work says after a Cancel it still says.
//
// A machine out of threads or memory may refuse the work its thread: the
// wait is then NotStarted, nothing of the work ran, and the program runs
// on. Run and RunWith tell it themselves (ShowNotStarted: logged, and the
// kit's failure box over the window below the window's own sentence for
// what it could not do, which every caller gives), so a caller only stops
// there, as after a stop; TryRun leaves the telling to a caller whose
// work has a failure result of its own (the flows, a start that shows a
// box of its own). Whatever is raised
// while a wait starts or ends, the wait lets go of the program: no busy
// mark, held input or box stays behind.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <thread>

namespace kovel {
class TKOVELCancel;
}

class QWidget;

namespace castra::ui {

class TBoxText;

class TRequestRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr int BusyDelayMs = 300;

  enum class TOutcome {
    Done,        // the work ran to its end
    Cancelled,   // the user pressed Cancel; the work has ended
    Busy,        // another wait of the program was running; nothing ran
    NotStarted,  // no thread could be made for the work; nothing ran
  };

  // The runner of Widget's top-level window (nullptr: the program's own,
  // for work with no window).
  static TRequestRunner& Of(QWidget* Widget);
  // True while any runner of the program waits for its work.
  static bool AnyRunning();
  // Stops the wait that runs now, as its Cancel would (a wait without
  // Cancel runs on to its end). False when no wait runs.
  static bool CancelRunning();
  // Closes Window once no wait runs (from the event loop; at once when
  // none does). StopWaits: the waits that run meanwhile are stopped as
  // their Cancel would. A close that leaves no window shown ends the
  // program (Qt's own end on the last window is dropped by a wait that
  // starts right after it). A close put off by a wait waits, once the
  // wait has ended, for the box that says what the stopped work left.
  static void CloseWhenIdle(QWidget* Window, bool StopWaits);

  // How the runner makes a work's thread. A test puts in place one that
  // raises as a machine out of threads or memory would; empty: the
  // standard one again.
  using TWorkerStart = std::function<std::thread(std::function<void()> Body)>;
  static void SetWorkerStart(TWorkerStart Start);

  // A runner on Window; programs use Of(), which keeps one per window.
  explicit TRequestRunner(QWidget* Window);
  ~TRequestRunner() override;

  // Runs Work on another thread and waits for it. An exception of the work
  // is raised again here. NotStarted: no thread could be made for it (the
  // machine is out of threads or memory); the runner has told the user
  // (ShowNotStarted over its window, Sentence first: what the window could
  // not do, as its own failure box says it) and nothing ran, so the caller
  // stops there and says nothing more.
  TOutcome Run(const std::function<void()>& Work, const QString& Sentence, bool Cancellable = true);
  // The same with a window of the caller's own in place of the busy box
  // (a progress window): it is shown after BusyDelayMs and hidden at the
  // end, takes input while the work runs, and stops the work itself.
  TOutcome RunWith(QDialog* Box, const std::function<void()>& Work, const QString& Sentence);
  // Run (RunWith when Box is given) for work whose failure the caller
  // tells as its own: NotStarted says nothing and logs nothing, and Why
  // gets the reason ("the request could not be started: " and the
  // system's words; NotStartedReason).
  TOutcome TryRun(const std::function<void()>& Work, std::string& Why, bool Cancellable = true,
                  QDialog* Box = nullptr);
  // A wait of Ms with no work and no box: the windows paint meanwhile and
  // input waits (a splash that must stay up long enough to be read). It
  // needs no thread, so it runs to its end; Busy as Run.
  TOutcome Pause(int Ms);

  bool Running() const { return FRunning; }
  // From the work's thread: Text into the busy box (shown at once), and
  // StepShown on the GUI thread. AtOnce false: the box is not brought up
  // for it; it shows Text once it is due (a quick wait flashes none), and
  // StepShown comes then, once, unless a later step took its place. An
  // empty Text so named shows no text of its own: a box that stands keeps
  // what it shows.
  void ShowStep(const QString& Text, bool AtOnce = true);
  // The text of the last step shown ("" before any).
  QString StepText() const { return FStep; }
  // The busy box (or the caller's window) while it shows, else nullptr.
  QDialog* BusyBox() const { return FBusyBox.data(); }

 signals:
  void StepShown(const QString& Text);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // The wait itself: NotStarted with Why when no thread could be made for
  // Work (none is made for an empty Work, which waits PauseMs instead).
  TOutcome Wait(const std::function<void()>& Work, bool Cancellable, QDialog* Box, std::string& Why,
                int PauseMs = 0);
  // What the program holds for a wait, taken and let go by the wait's guard.
  void Hold(kovel::TKOVELCancel& Cancel, bool Cancellable, QDialog* Box);
  void LetGo();
  void ShowBusyBox();
  // True when Window is one this wait's busy box blocks and no modal
  // window of the program's own does.
  bool BlockedByThisWait(const QWidget* Window) const;
  static void CloseAfterBoxes(const QPointer<QWidget>& Window, bool StopWaits);

  QPointer<QWidget> FWindow;
  QPointer<QDialog> FBusyBox;
  QPointer<QDialog> FOwnBox;  // the caller's window given to RunWith
  bool FRunning = false;
  bool FCancellable = true;
  QString FStep;
  bool FStepPending = false;  // FStep waits for the box, StepShown with it
  kovel::TKOVELCancel* FCancel = nullptr;
};

// The start of the reason a wait that could not start gives (Why), the
// system's own words follow.
inline constexpr const char* NotStartedReason = "the request could not be started: ";
// The kit's failure box of a wait that could not start.
inline constexpr const char* NotStartedText = "処理を開始できませんでした。";

// The log line of a wait that could not start, for Why.
std::string NotStartedLogLine(const std::string& Why);

// The kit's failure box of a wait that could not start: Sentence (the
// window's own words for what it could not do; blanks at its end are
// dropped), then NotStartedText, Why (named as a value from outside) and
// Left (what the failure left for the user, "" for nothing), each on a
// line of its own.
TBoxText NotStartedBox(const QString& Sentence, const std::string& Why, const QString& Left = QString());

// Tells a wait that could not start: logs Why under the program's module
// and shows NotStartedBox on Parent.
void ShowNotStarted(QWidget* Parent, const QString& Sentence, const std::string& Why,
                    const QString& Left = QString());

}  // namespace castra::ui
