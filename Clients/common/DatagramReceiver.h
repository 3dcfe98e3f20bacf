// A UDP receiver on 127.0.0.1 that knows what it missed.
//
// Under a flood the socket's queue fills and the kernel drops what does not
// fit. The kernel counts those drops and hands its count over with every
// datagram (SO_RXQ_OVFL); the receiver turns the count's steps into the
// number lost just before each datagram, so that a reader can mark each gap
// where it fell. Drops after the last datagram read show only in the
// socket's own count (SO_MEMINFO), which TakeLateDrops reads once the queue
// has been read empty.
//
// One thread uses a receiver; nothing here is shared.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace castra::client {

class TDatagramReceiver {
 public:
  // MaxDatagram: the longest datagram handed over whole (the rest of a
  // longer one is cut). Chunk: datagrams taken from the kernel in one call.
  explicit TDatagramReceiver(std::size_t MaxDatagram, int Chunk = 64);
  ~TDatagramReceiver();
  TDatagramReceiver(const TDatagramReceiver&) = delete;
  TDatagramReceiver& operator=(const TDatagramReceiver&) = delete;

  // The step that failed ("Create Socket", "SetSockOpt call", "Bind
  // Socket") and its errno.
  struct TOpenError {
    const char* Step;
    int Error;
  };
  // Binds a non-blocking UDP socket to 127.0.0.1:Port, without address
  // reuse (a port another program holds is refused), counting the kernel's
  // drops, and asks for a receive queue of ReceiveBufferBytes (the kernel
  // caps it at net.core.rmem_max; a smaller queue only drops sooner).
  // Closes a socket opened before and starts the counts afresh. nullopt
  // when receiving.
  std::optional<TOpenError> Open(int Port, int ReceiveBufferBytes);
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  // The socket, for poll and for sending from the same port; -1 when closed.
  int Fd() const { return FFd; }
  // The receive queue the kernel granted, in bytes (0 when closed).
  int QueueBytes() const;

  // Datagram: its bytes; MissedBefore: how many the kernel dropped between
  // the datagram read before it and this one (mostly 0).
  using TTake = std::function<void(std::string_view Datagram, std::uint32_t MissedBefore)>;
  // Reads at most Max waiting datagrams, without waiting, and hands each
  // to Take in order. The count read; fewer than Max when the queue ran
  // empty (or a receive failed, which loses that datagram).
  int ReadBatch(int Max, const TTake& Take);
  // The drops the kernel counted since the last datagram read and not yet
  // told, now counted as missed; 0 when none, and 0 when a datagram is
  // waiting (which tells them). Call it after each ReadBatch, and after a
  // wait for datagrams that ran out, so that a flood that ends in drops is
  // told without waiting for the next datagram.
  std::uint32_t TakeLateDrops();

  // Datagrams read, and those the kernel dropped, since Open.
  std::uint64_t Received() const { return FReceived; }
  std::uint64_t Missed() const { return FMissed; }

 private:
  std::uint32_t Advance(std::uint32_t Drops);

  std::size_t FMaxDatagram;
  int FChunk;
  int FFd = -1;
  std::uint32_t FDrops = 0;  // the kernel's drop count last seen
  std::uint64_t FReceived = 0;
  std::uint64_t FMissed = 0;
  std::vector<char> FBuffers;
  std::vector<char> FControls;
  std::vector<mmsghdr> FMessages;
  std::vector<iovec> FParts;
};

}  // namespace castra::client
