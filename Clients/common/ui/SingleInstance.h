// The single-instance rule: one running window per user and application
// title. The first instance listens on a local socket named after its
// title in $XDG_RUNTIME_DIR (per user, mode 0700); a later start connects,
// asks the first one to come forward ("raise") and ends. The tool bar
// client ends its tools with "close". Each command is one line; the
// instance answers "ok" once it has acted. A "close" that comes while the
// program waits for a request stops the wait (as its Cancel would) and
// closes the window once the wait has ended.
//
// A lock file beside the socket, held for the instance's life, decides
// which start is first: two starts at the same moment cannot both listen,
// and a socket left by a crashed instance (whose lock the system dropped
// with the process) is removed and taken over.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;
class QLocalSocket;

namespace castra::ui {

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class TRole {
    Primary,  // this start runs the program
    Raised,   // another instance runs and was asked to come forward
    Failed,   // another instance holds the title but did not answer
  };

  explicit TSingleInstance(const QString& Title, QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // Decides this start's role (waits at most WaitMs for a starting
  // instance to listen).
  TRole Acquire(int WaitMs = 10000);
  // For the programs without the rule that the tool bar client still
  // raises and closes by their title: listens when no instance of the
  // title does, else runs unreachable. True when listening.
  bool ListenIfFree();

  // The window that "raise" and "close" act on. "raise" brings it forward
  // with the modal window that stands over it on top (a wait's busy box, a
  // box): what the user can act on, never a window the wait blocks.
  void SetWindow(QWidget* Window) { FWindow = Window; }

  // The folder of the sockets: $XDG_RUNTIME_DIR, else a private folder of
  // the user below the temporary folder.
  static QString RuntimeFolder();
  static QString SocketPath(const QString& Title);

  // What a command to the instance of a title came to.
  enum class TReach {
    Answered,    // it answered "ok"
    Silent,      // it runs (its socket took the connection) but gave no
                 // "ok" in time
    NotRunning,  // no instance listens
  };
  // Sends one command to the instance of Title and waits at most
  // TimeoutMs for its answer. Blocks: a window calls it off the GUI
  // thread (a request runner's work), whose Cancel ends the wait early
  // (Silent then).
  static TReach Ask(const QString& Title, const QString& Command, int TimeoutMs = 3000);
  // Ask() == Answered.
  static bool Send(const QString& Title, const QString& Command, int TimeoutMs = 3000);

 private:
  bool TryLock();
  void Listen();
  void OnConnection();
  void OnCommand(QLocalSocket* Peer);

  QString FTitle;
  int FLockFd = -1;
  QLocalServer* FServer = nullptr;
  QPointer<QWidget> FWindow;
};

}  // namespace castra::ui
