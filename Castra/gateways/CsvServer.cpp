/*
 * Serves CSV packets over TCP: every admitted connection gets its own detached thread, carries one
 * request and gets at most one reply. AcceptLoop hands each descriptor to Admit, which counts it;
 * ClientExecute runs the exchange through ServeRequest, and Done takes the count back and closes
 * the descriptor. FMutex guards the open descriptors, the counts per peer and the refusal tally.
 * Since the threads are detached, Destroy cannot join them and waits for FLive to reach zero
 * instead.
 */
#include "Castra/gateways/CsvServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kovel/KOVELSocket.h"

namespace castra::csvif {

namespace {

// Addr stays in network byte order, just as accept4 delivers it in sin_addr.s_addr, so it needs no
// conversion here.
std::string Dotted(std::uint32_t Addr) {
  char text[INET_ADDRSTRLEN] = {0};
  in_addr a{Addr};
  return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

}  // namespace

// The received lines of one connection, held against the server's budget;
// given back when the object goes.
class TCsvLineLease {
 public:
  explicit TCsvLineLease(TCSVIFServer& Server) : FServer(Server) {}
  ~TCsvLineLease() { FServer.FInFlight.fetch_sub(FHeld); }
  TCsvLineLease(const TCsvLineLease&) = delete;
  TCsvLineLease& operator=(const TCsvLineLease&) = delete;

  // Takes N bytes more; false (nothing taken) when they would pass the
  // budget.
  bool Take(std::size_t N) {
    const auto n = static_cast<std::int64_t>(N);
    const std::int64_t budget = FServer.FLimits.PayloadBudgetBytes;
    // Adding first and checking after keeps two threads from both claiming the same free bytes.
    // With a budget of 100 and 80 in flight, taking 30 gives 110, so the 30 go back and the call
    // fails. A budget of zero or less sets no limit, though the bytes are still counted.
    if (FServer.FInFlight.fetch_add(n) + n > budget && budget > 0) {
      FServer.FInFlight.fetch_sub(n);
      return false;
    }
    // Grows only on success, so the destructor gives back exactly what was taken.
    FHeld += n;
    return true;
  }

 private:
  TCSVIFServer& FServer;
  std::int64_t FHeld = 0;
};

TCSVIFServer::TCSVIFServer(int Port, THandler Handler, TCsvServerLimits Limits, TReport Report,
                           const std::string& BindAddress)
    : FLimits(Limits), FHandler(std::move(Handler)), FReport(std::move(Report)) {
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
    // Saved first, because close may overwrite errno before the message is built.
    const int err = errno;
    ::close(FListenFd);
    FListenFd = -1;
    throw std::runtime_error("could not listen on port " + std::to_string(Port) + ": " + std::strerror(err));
  }
  // getsockname has filled addr with the bound address, so a Port of 0 becomes the port the system
  // chose.
  FPort = ntohs(addr.sin_port);
  FAcceptThread = std::thread(&TCSVIFServer::AcceptLoop, this);
}

TCSVIFServer::~TCSVIFServer() { Destroy(); }

void TCSVIFServer::Destroy() {
  // The first call does the work; a later one, such as the destructor's after an explicit Destroy,
  // returns at once.
  if (FStopping.exchange(true)) return;
  ::shutdown(FListenFd, SHUT_RDWR);  // wakes the accept
  // Joined before FOpen is walked: once the accept thread is gone, no connection can be added
  // behind the loop's back.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::unique_lock<std::mutex> lock(FMutex);
  for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
  // The wait releases FMutex, which Done needs to remove its connection. A handler still running
  // is waited for.
  FAllDone.wait(lock, [this] { return FLive.load() == 0; });
  lock.unlock();
  ::close(FListenFd);
  FListenFd = -1;
}

void TCSVIFServer::AcceptLoop() {
  while (!FStopping.load()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (FStopping.load()) return;
      // Out of descriptors or memory: let the pending connection wait a
      // little instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const std::uint32_t addr = peer.sin_addr.s_addr;
    if (!Admit(fd, addr)) continue;
    try {
      std::thread([this, fd, addr] { ClientExecute(fd, addr); }).detach();
    } catch (...) {
      // Admit has already counted the connection, so Done must undo that as well as close the
      // descriptor.
      Done(fd, addr);  // no thread to serve it
    }
  }
}

bool TCSVIFServer::Admit(int Fd, std::uint32_t PeerAddr) {
  const char* why = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Creates a zero entry for an unknown peer. The limits are checked and the counts raised under
    // one lock, so the maximum cannot be overshot.
    int& fromPeer = FPerPeer[PeerAddr];
    if (FStopping.load()) {
      why = "the server stops";
    } else if (FLive.load() >= FLimits.MaxConnections) {
      why = "all connections are taken";
    } else if (FLimits.MaxConnectionsPerPeer > 0 && fromPeer >= FLimits.MaxConnectionsPerPeer) {
      why = "the peer holds its most connections";
    } else {
      ++fromPeer;
      ++FLive;
      FOpen.insert(Fd);
      return true;
    }
    // Drops the entry a refused peer got above, so that refusals do not make the map grow.
    if (fromPeer == 0) FPerPeer.erase(PeerAddr);
  }
  ::close(Fd);
  // Refused locks FMutex itself, so it must be called after the block above has released it.
  Refused(PeerAddr, why);
  return false;
}

void TCSVIFServer::Refused(std::uint32_t PeerAddr, const char* Why) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FRefusedSinceReport;
    const auto now = std::chrono::steady_clock::now();
    // At most one report a second. If five refusals fall within a second of the last report and a
    // sixth comes later, the sixth reports 6.
    if (now - FLastReport < std::chrono::seconds(1)) return;
    text = "connection from " + Dotted(PeerAddr) + " refused: " + Why + " (" +
           std::to_string(FRefusedSinceReport) + " refused since the last report)";
    FLastReport = now;
    FRefusedSinceReport = 0;
  }
  // Called without the lock, so a slow report does not hold up connections that are finishing.
  if (FReport) FReport(text);
}

void TCSVIFServer::Done(int Fd, std::uint32_t PeerAddr) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Closed under the lock, so that Destroy never shuts down a descriptor
  // number that has been reused.
  ::close(Fd);
  FOpen.erase(Fd);
  auto it = FPerPeer.find(PeerAddr);
  if (it != FPerPeer.end() && --it->second <= 0) FPerPeer.erase(it);
  // The last touch of the server: Destroy may go on once it sees this.
  if (--FLive == 0) FAllDone.notify_all();
}

void TCSVIFServer::ClientExecute(int Fd, std::uint32_t PeerAddr) {
  try {
    int one = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    kovel::TKOVELSocket sock(Fd, true);
    struct TKeepFd {  // Done closes the descriptor, not the socket object
      kovel::TKOVELSocket& S;
      // keep is declared after sock and so is destroyed first, releasing the descriptor before
      // sock's own destructor runs.
      ~TKeepFd() { S.Release(); }
    } keep{sock};
    sock.SetIOTimeout(FLimits.IOTimeoutMs);
    sock.SetExchangeLimit(FLimits.ExchangeGraceMs, FLimits.MinTransferRate);
    TCsvReplyPacket reply;
    if (ServeRequest(sock, Dotted(PeerAddr), reply))
      sock.WriteAll(EncodePacket("CS", "10", reply.PacketType, reply.TitleLine, reply.DataLine));
  } catch (...) {
    // Whatever failed, the connection closes without a reply.
  }
  // Reached on success and failure alike, as the catch lets nothing out; a missed call would leave
  // Destroy waiting forever.
  Done(Fd, PeerAddr);
}

bool TCSVIFServer::ServeRequest(kovel::TKOVELSocket& Sock, const std::string& Peer, TCsvReplyPacket& Reply) {
  char header[kHeaderSize];
  if (!Sock.WaitReadable(FLimits.DataWaitMs) || !Sock.ReadExact(header, kHeaderSize)) return false;
  const TCsvPacketHeader h = DecodeHeader(header);
  // Both announced lengths are checked before any of the lines is read.
  if (h.TitleLength > FLimits.MaxLineBytes || h.DataLength > FLimits.MaxLineBytes) return false;

  // Declared before request, so the budget is given back only after the lines are freed; they
  // count against it while the handler runs.
  TCsvLineLease lease(*this);
  auto grow = [&lease](std::size_t More) { return lease.Take(More); };
  TCsvRequestPacket request;
  request.PacketType = h.PacketType;
  request.PeerAddress = Peer;
  if (!Sock.ReadExact(request.TitleLine, h.TitleLength, grow) ||
      !Sock.ReadExact(request.DataLine, h.DataLength, grow))
    return false;
  Sock.PauseExchange();  // the handler's time is not the peer's
  // An exception from the handler ends in ClientExecute's catch, and the peer gets no reply.
  FHandler(request, Reply);
  Sock.ResumeExchange();
  return true;
}

}  // namespace castra::csvif
