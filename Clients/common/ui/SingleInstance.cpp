#include "Clients/common/ui/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "Clients/common/ui/RequestRunner.h"
#include "kovel/EventLog.h"
#include "kovel/KOVELCancel.h"

namespace castra::ui {

namespace {

// A command line is a word; anything longer is not one of ours.
constexpr qint64 kMaxCommand = 64;
// A peer that sends nothing is dropped after this.
constexpr int kPeerWaitMs = 3000;

// How often a command's wait looks whether its caller was cancelled.
constexpr int kSliceMs = 50;

// Brings Window forward (shown again when minimised), then what the user
// can act on now: the modal window that stands over it (a wait's busy box
// with its Cancel, a box, a dialog). Raised alone, Window would stand over
// that one and hide it, while taking no input itself. A window hidden
// while a wait runs or a box stands (a dialog whose request runs after it
// closed) stays hidden: shown, it would offer what is not in use.
void Raise(QWidget* Window) {
  QWidget* top = QApplication::activeModalWidget();
  const bool over = top != nullptr && top != Window && top->isVisible();
  if (Window->isVisible() || (!over && !TRequestRunner::AnyRunning())) {
    if (Window->isMinimized()) Window->showNormal();
    Window->show();
    Window->raise();
  }
  if (!over) {
    Window->activateWindow();
    return;
  }
  if (top->isMinimized()) top->showNormal();
  top->raise();
  top->activateWindow();
}

QString FileSafe(QString Title) {
  Title.replace(QLatin1Char('/'), QLatin1Char('_'));
  return Title;
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& Title, QObject* Parent)
    : QObject(Parent), FTitle(Title) {}

TSingleInstance::~TSingleInstance() {
  if (FServer != nullptr) FServer->close();  // removes the socket file
  if (FLockFd >= 0) ::close(FLockFd);
}

QString TSingleInstance::RuntimeFolder() {
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QDir(xdg).exists()) return xdg;
  const QString own = QDir::tempPath() + QStringLiteral("/castra-runtime-%1").arg(::getuid());
  const QByteArray path = own.toLocal8Bit();
  ::mkdir(path.constData(), 0700);
  struct stat st {};
  // Only a folder of our own that nobody else may enter will do.
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return QString();
  }
  return own;
}

QString TSingleInstance::SocketPath(const QString& Title) {
  const QString dir = RuntimeFolder();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + FileSafe(Title);
}

bool TSingleInstance::TryLock() {
  if (FLockFd < 0) {
    const QByteArray lock = (SocketPath(FTitle) + QStringLiteral(".lock")).toLocal8Bit();
    FLockFd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLockFd < 0) return false;
  }
  return ::flock(FLockFd, LOCK_EX | LOCK_NB) == 0;
}

void TSingleInstance::Listen() {
  const QString path = SocketPath(FTitle);
  // Holding the lock, any socket file left there belongs to a dead instance.
  QLocalServer::removeServer(path);
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(path)) {
    kovel::LogWarning(FTitle.toStdString(), "SingleInstance",
                      "cannot listen on " + path.toStdString() + ": " +
                          FServer->errorString().toStdString());
    return;
  }
  connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::OnConnection);
}

TSingleInstance::TRole TSingleInstance::Acquire(int WaitMs) {
  if (SocketPath(FTitle).isEmpty()) {
    kovel::LogWarning(FTitle.toStdString(), "SingleInstance", "no private runtime folder");
    return TRole::Primary;
  }
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (TryLock()) {
      Listen();
      return TRole::Primary;
    }
    if (FLockFd < 0) {
      // No lock file can be made: run without the rule rather than not at all.
      kovel::LogWarning(FTitle.toStdString(), "SingleInstance", "cannot make the lock file");
      return TRole::Primary;
    }
    // Another instance lives; it may still be on its way to listening.
    if (Send(FTitle, QStringLiteral("raise"), 2000)) return TRole::Raised;
    if (clock.elapsed() >= WaitMs) return TRole::Failed;
    QThread::msleep(50);
  }
}

bool TSingleInstance::ListenIfFree() {
  if (SocketPath(FTitle).isEmpty() || !TryLock()) return false;
  Listen();
  return FServer != nullptr && FServer->isListening();
}

TSingleInstance::TReach TSingleInstance::Ask(const QString& Title, const QString& Command, int TimeoutMs) {
  const QString path = SocketPath(Title);
  if (path.isEmpty()) return TReach::NotRunning;
  QElapsedTimer clock;
  clock.start();
  // The next slice of the wait; 0 once the time is up or the caller stopped.
  auto slice = [&] {
    if (kovel::CurrentKOVELCancelled()) return 0;
    return std::clamp(TimeoutMs - static_cast<int>(clock.elapsed()), 0, kSliceMs);
  };
  QLocalSocket sock;
  sock.connectToServer(path);
  // A local socket connects at once, or is refused at once when no one
  // listens (a socket file left by a dead instance refuses too).
  while (sock.state() != QLocalSocket::ConnectedState) {
    if (sock.state() == QLocalSocket::UnconnectedState) return TReach::NotRunning;
    const int ms = slice();
    if (ms == 0) return TReach::Silent;
    sock.waitForConnected(ms);
  }
  sock.write((Command + QLatin1Char('\n')).toUtf8());
  while (sock.bytesToWrite() > 0) {
    const int ms = slice();
    if (ms == 0 || sock.state() != QLocalSocket::ConnectedState) return TReach::Silent;
    sock.waitForBytesWritten(ms);
  }
  while (!sock.canReadLine()) {
    const int ms = slice();
    if (ms == 0 || sock.bytesAvailable() > kMaxCommand) return TReach::Silent;
    // An instance that hangs up without an answer answered nothing.
    if (!sock.waitForReadyRead(ms) && sock.state() != QLocalSocket::ConnectedState && !sock.canReadLine()) {
      return TReach::Silent;
    }
  }
  return sock.readLine(kMaxCommand + 1).trimmed() == "ok" ? TReach::Answered : TReach::Silent;
}

bool TSingleInstance::Send(const QString& Title, const QString& Command, int TimeoutMs) {
  return Ask(Title, Command, TimeoutMs) == TReach::Answered;
}

void TSingleInstance::OnConnection() {
  while (QLocalSocket* peer = FServer->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { OnCommand(peer); });
    QTimer::singleShot(kPeerWaitMs, peer, [peer] { peer->abort(); });
  }
}

void TSingleInstance::OnCommand(QLocalSocket* Peer) {
  if (!Peer->canReadLine()) {
    if (Peer->bytesAvailable() > kMaxCommand) Peer->abort();
    return;
  }
  const QByteArray command = Peer->readLine(kMaxCommand + 1).trimmed();
  QWidget* window = FWindow.data();
  if (command == "raise") {
    if (window != nullptr) Raise(window);
    Peer->write("ok\n");
  } else if (command == "close") {
    Peer->write("ok\n");
    Peer->flush();
    // Closed from the event loop, after the answer has gone. A wait that
    // runs is stopped first (a step without Cancel runs to its end), and a
    // wait the program starts after it is stopped in turn.
    if (window != nullptr) {
      QTimer::singleShot(0, window, [window] { TRequestRunner::CloseWhenIdle(window, true); });
    }
  } else {
    Peer->write("unknown\n");
  }
  Peer->flush();
  Peer->disconnectFromServer();
}

}  // namespace castra::ui
