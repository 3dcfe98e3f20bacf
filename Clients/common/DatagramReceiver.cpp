#include "Clients/common/DatagramReceiver.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace castra::client {

namespace {

// Room for the drop count that comes with each datagram.
const std::size_t kControl = CMSG_SPACE(sizeof(std::uint32_t));

}  // namespace

TDatagramReceiver::TDatagramReceiver(std::size_t MaxDatagram, int Chunk)
    : FMaxDatagram(MaxDatagram),
      FChunk(std::max(Chunk, 1)),
      FBuffers(static_cast<std::size_t>(FChunk) * MaxDatagram),
      FControls(static_cast<std::size_t>(FChunk) * kControl),
      FMessages(static_cast<std::size_t>(FChunk)),
      FParts(static_cast<std::size_t>(FChunk)) {}

TDatagramReceiver::~TDatagramReceiver() { Close(); }

std::optional<TDatagramReceiver::TOpenError> TDatagramReceiver::Open(int Port, int ReceiveBufferBytes) {
  Close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TOpenError{"Create Socket", errno};
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    return TOpenError{"SetSockOpt call", error};
  }
  // Best effort: a smaller queue only drops sooner.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(Port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return TOpenError{"Bind Socket", error};
  }
  FFd = fd;
  FDrops = 0;
  FReceived = FMissed = 0;
  return std::nullopt;
}

int TDatagramReceiver::QueueBytes() const {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (FFd < 0 || ::getsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 0;
  return bytes;
}

void TDatagramReceiver::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

std::uint32_t TDatagramReceiver::Advance(std::uint32_t Drops) {
  // The count only grows (and wraps); a datagram queued before drops that
  // TakeLateDrops has already told carries a smaller one.
  const auto step = static_cast<std::int32_t>(Drops - FDrops);
  if (step <= 0) return 0;
  FDrops = Drops;
  FMissed += static_cast<std::uint32_t>(step);
  return static_cast<std::uint32_t>(step);
}

int TDatagramReceiver::ReadBatch(int Max, const TTake& Take) {
  int read = 0;
  std::vector<mmsghdr>& messages = FMessages;
  std::vector<iovec>& parts = FParts;
  while (FFd >= 0 && read < Max) {
    const int want = std::min(FChunk, Max - read);
    for (int i = 0; i < want; ++i) {
      parts[i] = {FBuffers.data() + static_cast<std::ptrdiff_t>(i) * static_cast<std::ptrdiff_t>(FMaxDatagram),
                  FMaxDatagram};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = FControls.data() + static_cast<std::ptrdiff_t>(i) * kControl;
      messages[i].msg_hdr.msg_controllen = kControl;
    }
    const int got = ::recvmmsg(FFd, messages.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // nothing waits (or a failed receive, which drops that datagram)
    }
    for (int i = 0; i < got; ++i) {
      msghdr& header = messages[i].msg_hdr;
      std::uint32_t missed = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        std::uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
        missed += Advance(drops);
      }
      ++FReceived;
      const auto length = std::min<std::size_t>(messages[i].msg_len, FMaxDatagram);
      Take(std::string_view(static_cast<const char*>(parts[i].iov_base), length), missed);
    }
    read += got;
    if (got < want) break;  // the queue is empty
  }
  return read;
}

std::uint32_t TDatagramReceiver::TakeLateDrops() {
  if (FFd < 0) return 0;
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (::getsockopt(FFd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t))
    return 0;  // told with the next datagram instead
  // Read after the count: a queue still empty means no datagram came since
  // the last one read, so every drop counted fell after it. A datagram
  // that did come carries the count before it and tells its own gap.
  char probe = 0;
  if (::recv(FFd, &probe, 0, MSG_PEEK | MSG_DONTWAIT) >= 0) return 0;
  return Advance(memory[SK_MEMINFO_DROPS]);
}

}  // namespace castra::client
