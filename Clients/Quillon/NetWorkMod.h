// Quillon's receiver: the UDP socket on the console's port, read from the
// window's event loop a bounded batch at a time.
//
// Under a flood the console reads what it can and returns to the event
// loop after each batch, so that keys and painting are answered in between;
// what the socket's queue cannot hold the kernel drops. The receiver
// (Clients/common/DatagramReceiver.h) counts those drops, and a note of how
// many were missed goes before the first line that follows a gap.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "Clients/common/DatagramReceiver.h"

class QSocketNotifier;

namespace quillon {

// Longest datagram read; the rest of a longer one is cut.
inline constexpr int MaxDatagram = 2048;

class TNetWorkMod : public QObject {
  Q_OBJECT

 public:
  explicit TNetWorkMod(QObject* Parent = nullptr);
  ~TNetWorkMod() override;

  // Binds a UDP socket to 127.0.0.1:Port, without address reuse, so that a
  // port another program holds (a second console) is refused and said so.
  // "" when receiving, otherwise the text for the user.
  QString Open(int Port);
  void Close();
  bool IsOpen() const { return FReceiver.IsOpen(); }
  // While paused, waiting datagrams stay in the socket's queue.
  void SetPaused(bool Paused);

  // Reads at most Max waiting datagrams and appends the shown line of each
  // to Lines, with a note before a line that follows a gap. The count of
  // datagrams read.
  int ReadBatch(int Max, QStringList& Lines);

  // Datagrams read, and those the kernel dropped, since Open.
  std::uint64_t Received() const { return FReceiver.Received(); }
  std::uint64_t Missed() const { return FReceiver.Missed(); }

 signals:
  // Datagrams are waiting.
  void Readable();

 private:
  castra::client::TDatagramReceiver FReceiver{MaxDatagram};
  QSocketNotifier* FNotifier = nullptr;
};

}  // namespace quillon
