// TCSVIFServer: the listener of the CSV packet gateway. Each accepted
// connection gets a thread of its own, which reads one request packet,
// hands it to the handler, writes the reply packet and closes the
// connection; a second packet on the same connection is never read.
//
// Limits (TCsvServerLimits; the defaults are the product's):
//  - DataWaitMs (60000): how long a connection may stay silent before its
//    first byte; IOTimeoutMs (10000): how long each single read or write
//    may make no progress;
//  - ExchangeGraceMs (60000) and MinTransferRate (1024 bytes/s): a whole
//    exchange may take the grace time plus the time its bytes take at the
//    minimum rate, the handler's own time not counted; then it closes;
//  - MaxLineBytes (16 MiB): the largest title or data line a packet may
//    announce; a larger announcement closes the connection unread;
//  - PayloadBudgetBytes (256 MiB): what all connections together may hold
//    of received lines. Lines grow as their bytes arrive and take from the
//    budget as they grow, so an announcement alone holds nothing; a packet
//    that would pass the budget is dropped (the connection closes);
//  - MaxConnections (512) connections at once, MaxConnectionsPerPeer (384)
//    of them from one address, each holding a place in the budget Shared
//    with the process's other listeners when one is given; a connection
//    past any of them is closed at once without a word, and reported (at
//    most one report a second, with the number refused since the last
//    one);
//  - a connection that cannot be taken for want of a descriptor is taken
//    with the one kept in reserve and closed at once
//    (kovel::TDescriptorReserve, opened again before the next accept and
//    as connections close), and one whose thread cannot be made is closed
//    at once; both are reported the same way.
// Whatever goes wrong with a connection closes it without a reply; only
// the handler's answer is ever written. Nothing here logs: the owner gets
// the refusal reports through its report function.
//
// Destroy (and the destructor) stops accepting, ends every open connection
// and waits for its thread; a handler that runs is waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Castra/csvclient/CsvPacket.h"
#include "kovel/ByteBudget.h"
#include "kovel/ConnectionGate.h"
#include "kovel/ConnectionNotice.h"
#include "kovel/DescriptorReserve.h"

namespace kovel {
class TKOVELSocket;
}

namespace castra::csvif {

struct TCsvServerLimits {
  int DataWaitMs = 60000;
  int IOTimeoutMs = 10000;
  int ExchangeGraceMs = 60000;
  std::int64_t MinTransferRate = 1024;
  std::uint32_t MaxLineBytes = kMaxLineBytes;
  std::int64_t PayloadBudgetBytes = 256LL * 1024 * 1024;
  int MaxConnections = 512;
  int MaxConnectionsPerPeer = 384;
  // The connections shared with the process's other listeners; none when
  // null. It outlives the server.
  kovel::TConnectionBudget* Shared = nullptr;
};

// One request packet as it came (lines and type in CP932).
struct TCsvRequestPacket {
  std::string PacketType;
  std::string TitleLine;
  std::string DataLine;
  std::string PeerAddress;  // dotted IPv4
};

// The reply packet the handler composes (CP932).
struct TCsvReplyPacket {
  std::string PacketType;
  std::string TitleLine;
  std::string DataLine;
};

class TCSVIFServer {
 public:
  // Runs on connection threads, many at once. An exception that leaves it
  // closes the connection without a reply.
  using THandler = std::function<void(const TCsvRequestPacket& Request, TCsvReplyPacket& Reply)>;
  using TReport = std::function<void(const std::string& Text)>;

  // Listens on Port (0: a free port, see Port()) of BindAddress ("" for
  // every address) and accepts at once. Raises std::runtime_error naming
  // the reason when it cannot listen.
  TCSVIFServer(int Port, THandler Handler, TCsvServerLimits Limits = {}, TReport Report = {},
               const std::string& BindAddress = "");
  ~TCSVIFServer();
  TCSVIFServer(const TCSVIFServer&) = delete;
  TCSVIFServer& operator=(const TCSVIFServer&) = delete;

  void Destroy();

  int Port() const { return FPort; }
  int LiveConnections() const { return FGate.Live(); }
  std::int64_t PayloadBytesInFlight() const { return FBudget.InFlight(); }
  const TCsvServerLimits& Limits() const { return FLimits; }

 private:
  void AcceptLoop();
  void ClientExecute(kovel::TGateTicket Ticket, std::uint32_t PeerAddr);
  // Reads the request and runs the handler; false when there is nothing
  // to answer.
  bool ServeRequest(kovel::TKOVELSocket& Sock, const std::string& Peer, TCsvReplyPacket& Reply);
  void Report(const std::string& Text);

  TCsvServerLimits FLimits;
  THandler FHandler;
  TReport FReport;
  int FListenFd = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  kovel::TConnectionGate FGate;  // admission, the open connections, the stop
  kovel::TByteBudget FBudget;    // the received lines of all connections
  kovel::TDescriptorReserve FReserve;
  kovel::TConnectionNotice FNoDescriptor{"closed at once", "no descriptor was free to take it"};
  kovel::TConnectionNotice FNoThread{"closed at once", "no thread could be made to serve it"};
};

}  // namespace castra::csvif
