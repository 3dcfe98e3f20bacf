#include "Clients/Quillon/NetWorkMod.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clients/Quillon/EventLine.h"

namespace quillon {

namespace {

// The receive queue asked for, room for a burst while the window paints
// (the kernel caps it at net.core.rmem_max).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

QString Stat(const char* What, int Error) {
  return QStringLiteral("%1 failed. stat = %2 (%3)")
      .arg(QLatin1String(What))
      .arg(Error)
      .arg(QString::fromLocal8Bit(std::strerror(Error)));
}

}  // namespace

TNetWorkMod::TNetWorkMod(QObject* Parent) : QObject(Parent) {}

TNetWorkMod::~TNetWorkMod() { Close(); }

QString TNetWorkMod::Open(int Port) {
  Close();
  if (auto failed = FReceiver.Open(Port, kReceiveBufferBytes)) {
    QString text = Stat(failed->Step, failed->Error);
    if (failed->Error == EADDRINUSE)
      text += QStringLiteral("\nUDP ポート %1 は他のプログラムが使用しています。"
                             "ログコンソールが既に起動していないか確認してください。")
                  .arg(Port);
    return text;
  }
  FNotifier = new QSocketNotifier(static_cast<qintptr>(FReceiver.Fd()), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TNetWorkMod::Readable);
  return QString();
}

void TNetWorkMod::Close() {
  delete FNotifier;
  FNotifier = nullptr;
  FReceiver.Close();
}

void TNetWorkMod::SetPaused(bool Paused) {
  if (FNotifier != nullptr) FNotifier->setEnabled(!Paused);
}

int TNetWorkMod::ReadBatch(int Max, QStringList& Lines) {
  return FReceiver.ReadBatch(Max, [&](std::string_view Datagram, std::uint32_t MissedBefore) {
    if (MissedBefore != 0) {
      const std::string note = castra::client::MissedNote(MissedBefore, FReceiver.Missed());
      Lines << ConsoleNote(QString::fromStdString(note));
      std::fprintf(stderr, "Quillon: %s\n", note.c_str());
    }
    Lines << FormatEventLine(QByteArray(Datagram.data(), static_cast<qsizetype>(Datagram.size())));
  });
}

}  // namespace quillon
