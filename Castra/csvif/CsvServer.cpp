#include "Castra/csvif/CsvServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kovel/KOVELSocket.h"
#include "platform/sync/ThreadStart.h"

namespace castra::csvif {

TCSVIFServer::TCSVIFServer(int Port, THandler Handler, TCsvServerLimits Limits, TReport Report,
                           const std::string& BindAddress)
    : FLimits(Limits),
      FHandler(std::move(Handler)),
      FReport(std::move(Report)),
      FGate([this](const kovel::TGateRefusalReport& r) {
        if (FReport)
          FReport("connection from " + kovel::DottedAddress(r.Address) + " refused: " +
                  kovel::GateRefusalText(r.Why) + " (" + std::to_string(r.RefusedSinceLast) +
                  " refused since the last report)");
      }),
      FBudget(Limits.PayloadBudgetBytes) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (Port < 0 || Port > 65535) throw std::runtime_error("port " + std::to_string(Port) + " is out of range");
  addr.sin_port = htons(static_cast<std::uint16_t>(Port));
  if (BindAddress.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, BindAddress.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("bad bind address \"" + BindAddress + "\"");
  }
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof addr;
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListenFd, SOMAXCONN) != 0 ||
      ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(FListenFd);
    FListenFd = -1;
    throw std::runtime_error("could not listen on port " + std::to_string(Port) + ": " + std::strerror(err));
  }
  FPort = ntohs(addr.sin_port);
  // The accept loop waits in poll(); accept() itself never waits.
  ::fcntl(FListenFd, F_SETFL, O_NONBLOCK);
  try {
    FAcceptThread = platform::StartThread("the CSVIF accept thread", [this] { AcceptLoop(); });
  } catch (...) {
    ::close(FListenFd);
    FListenFd = -1;
    throw;
  }
}

TCSVIFServer::~TCSVIFServer() { Destroy(); }

void TCSVIFServer::Destroy() {
  if (FStopping.exchange(true)) return;
  ::shutdown(FListenFd, SHUT_RDWR);  // wakes the accept
  if (FAcceptThread.joinable()) FAcceptThread.join();
  FGate.Stop();
  FGate.WaitEmpty();
  ::close(FListenFd);
  FListenFd = -1;
}

void TCSVIFServer::AcceptLoop() {
  while (!FStopping.load()) {
    // Destroy shuts the socket down, which wakes the wait; a reserve that
    // is missing is looked at again each second.
    pollfd p{FListenFd, POLLIN, 0};
    if (::poll(&p, 1, FReserve.Held() ? -1 : 1000) < 0 && errno != EINTR) return;
    if (FStopping.load()) return;
    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
      FReserve.Refill();
      continue;
    }
    const kovel::TDescriptorReserve::TAccepted a = FReserve.Accept(FListenFd);
    if (a.Fd < 0) {
      if (FStopping.load()) return;
      if (a.Shed) {
        Report(FNoDescriptor.Due(a.ShedPeer, kovel::TDescriptorReserve::Why(a.Error)));
      } else if (a.Error != EAGAIN && a.Error != EINTR && a.Error != ECONNABORTED &&
                 !kovel::TDescriptorReserve::OutOfDescriptors(a.Error)) {
        // A socket that no longer listens: a pause rather than a spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    const std::uint32_t addr = a.Peer.sin_addr.s_addr;
    kovel::TGateTicket ticket =
        FGate.Admit(a.Fd, kovel::TGatePeer{addr, false, {}},
                    kovel::TGateLimits{FLimits.MaxConnections, FLimits.MaxConnectionsPerPeer, 0, FLimits.Shared});
    if (!ticket) {
      ::close(a.Fd);  // refused without a word
      continue;
    }
    try {
      platform::StartThread("a connection thread",
                            [this, t = std::move(ticket), addr]() mutable { ClientExecute(std::move(t), addr); })
          .detach();
    } catch (const platform::EThreadRefused& e) {
      // No thread to serve it: the ticket has closed the connection.
      Report(FNoThread.Due(addr, e.Reason()));
    }
  }
}

void TCSVIFServer::Report(const std::string& Text) {
  if (FReport && !Text.empty()) FReport(Text);
}

void TCSVIFServer::ClientExecute(kovel::TGateTicket Ticket, std::uint32_t PeerAddr) {
  const int Fd = Ticket.Socket();
  try {
    int one = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    kovel::TKOVELSocket sock(Fd, true);
    struct TKeepFd {  // the ticket closes the descriptor, not the socket object
      kovel::TKOVELSocket& S;
      ~TKeepFd() { S.Release(); }
    } keep{sock};
    sock.SetIOTimeout(FLimits.IOTimeoutMs);
    sock.SetExchangeLimit(FLimits.ExchangeGraceMs, FLimits.MinTransferRate);
    TCsvReplyPacket reply;
    if (ServeRequest(sock, kovel::DottedAddress(PeerAddr), reply))
      sock.WriteAll(EncodePacket("CS", "10", reply.PacketType, reply.TitleLine, reply.DataLine));
  } catch (...) {
    // Whatever failed, the connection closes without a reply.
  }
  // The socket is closed first, so that the reserve, when it is missing,
  // takes the number before the next connection does; the ticket gives
  // the slot back as it goes: the last touch of the server.
  Ticket.ForgetSocket();
  ::close(Fd);
  FReserve.Refill();
}

bool TCSVIFServer::ServeRequest(kovel::TKOVELSocket& Sock, const std::string& Peer, TCsvReplyPacket& Reply) {
  char header[kHeaderSize];
  if (!Sock.WaitReadable(FLimits.DataWaitMs) || !Sock.ReadExact(header, kHeaderSize)) return false;
  const TCsvPacketHeader h = DecodeHeader(header);
  if (h.TitleLength > FLimits.MaxLineBytes || h.DataLength > FLimits.MaxLineBytes) return false;

  kovel::TByteLease lease(FBudget);
  auto grow = [&lease](std::size_t More) { return lease.Take(More); };
  TCsvRequestPacket request;
  request.PacketType = h.PacketType;
  request.PeerAddress = Peer;
  if (!Sock.ReadExact(request.TitleLine, h.TitleLength, grow) ||
      !Sock.ReadExact(request.DataLine, h.DataLength, grow))
    return false;
  Sock.PauseExchange();  // the handler's time is not the peer's
  FHandler(request, Reply);
  Sock.ResumeExchange();
  return true;
}

}  // namespace castra::csvif
