#include "Clients/Quillon/NetWorkMod.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// The note of a gap: Missed lost at this place, Total since the receiver
// opened. It goes into the lines and to the console's standard error.
void NoteMissed(QStringList& Lines, std::uint64_t Missed, std::uint64_t Total) {
  const std::string note = "受信が追いつかず、" + std::to_string(Missed) +
                           " 件のメッセージを受け取れませんでした (合計 " + std::to_string(Total) + " 件)";
  Lines << ConsoleNote(QString::fromStdString(note));
  std::fprintf(stderr, "Quillon: %s\n", note.c_str());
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
  const int read = FReceiver.ReadBatch(Max, [&](std::string_view Datagram, std::uint32_t MissedBefore) {
    if (MissedBefore != 0) NoteMissed(Lines, MissedBefore, FReceiver.Missed());
    Lines << FormatEventLine(QByteArray(Datagram.data(), static_cast<qsizetype>(Datagram.size())));
  });
  // Drops after the last datagram queued are told here, once the queue has
  // been read empty, not with the next datagram, which may be long in
  // coming (or never come: the socket notifier wakes the window only for a
  // datagram). After a full batch the queue may still hold some, which
  // then tell the drops themselves and make this 0.
  if (const std::uint32_t late = FReceiver.TakeLateDrops()) NoteMissed(Lines, late, FReceiver.Missed());
  return read;
}

}  // namespace quillon
