#include "Clients/Quillon/NetWorkMod.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clients/Quillon/EventLine.h"

namespace quillon {

namespace {

// Datagrams taken from the kernel in one call.
constexpr int kChunk = 64;
// The receive queue asked for, room for a burst while the window paints
// (the kernel caps it at net.core.rmem_max).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// Room for the drop count that comes with each datagram.
const std::size_t kControl = CMSG_SPACE(sizeof(std::uint32_t));

QString Stat(const char* What, int Error) {
  return QStringLiteral("%1 failed. stat = %2 (%3)")
      .arg(QLatin1String(What))
      .arg(Error)
      .arg(QString::fromLocal8Bit(std::strerror(Error)));
}

}  // namespace

TNetWorkMod::TNetWorkMod(QObject* Parent)
    : QObject(Parent),
      FBuffers(static_cast<std::size_t>(kChunk) * MaxDatagram),
      FControls(static_cast<std::size_t>(kChunk) * kControl) {}

TNetWorkMod::~TNetWorkMod() { Close(); }

QString TNetWorkMod::Open(int Port) {
  Close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Stat("Create Socket", errno);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    int error = errno;
    ::close(fd);
    return Stat("SetSockOpt call", error);
  }
  // Best effort: a smaller queue only drops sooner.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(Port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    QString text = Stat("Bind Socket", error);
    if (error == EADDRINUSE)
      text += QStringLiteral("\nUDP ポート %1 は他のプログラムが使用しています。"
                             "ログコンソールが既に起動していないか確認してください。")
                  .arg(Port);
    return text;
  }
  FFd = fd;
  FDrops = 0;
  FReceived = FMissed = 0;
  FNotifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TNetWorkMod::Readable);
  return QString();
}

void TNetWorkMod::Close() {
  delete FNotifier;
  FNotifier = nullptr;
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

void TNetWorkMod::SetPaused(bool Paused) {
  if (FNotifier != nullptr) FNotifier->setEnabled(!Paused);
}

int TNetWorkMod::ReadBatch(int Max, QStringList& Lines) {
  int read = 0;
  mmsghdr messages[kChunk];
  iovec parts[kChunk];
  while (FFd >= 0 && read < Max) {
    const int want = std::min(kChunk, Max - read);
    for (int i = 0; i < want; ++i) {
      parts[i] = {FBuffers.data() + static_cast<std::ptrdiff_t>(i) * MaxDatagram, MaxDatagram};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = FControls.data() + static_cast<std::ptrdiff_t>(i) * kControl;
      messages[i].msg_hdr.msg_controllen = kControl;
    }
    int got = ::recvmmsg(FFd, messages, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // nothing waits (or a failed receive, which drops that datagram)
    }
    for (int i = 0; i < got; ++i) {
      msghdr& header = messages[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        std::uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
        if (drops != FDrops) {
          const std::uint32_t missed = drops - FDrops;
          FMissed += missed;
          FDrops = drops;
          const QString note =
              QStringLiteral("受信が追いつかず、%1 件のメッセージを受け取れませんでした (合計 %2 件)").arg(missed).arg(FMissed);
          Lines << ConsoleNote(note);
          std::fprintf(stderr, "Quillon: %s\n", note.toUtf8().constData());
        }
      }
      const auto length = std::min<std::size_t>(messages[i].msg_len, MaxDatagram);
      Lines << FormatEventLine(QByteArray(static_cast<const char*>(parts[i].iov_base), static_cast<qsizetype>(length)));
    }
    read += got;
    FReceived += static_cast<std::uint64_t>(got);
    if (got < want) break;  // the queue is empty
  }
  return read;
}

}  // namespace quillon
