// TKOVELServer: the protocol listener. It accepts TCP connections on a
// pool of connection threads: an idle thread takes the next connection
// itself (there is no hand-off between threads), reads one command line,
// carries out that one exchange (a request document in and a reply
// document out, or a file up or down) and closes the connection. Request
// documents go to the owner's service handler.
//
// Limits of this listener, all settings (atomics, so the owner may change
// them while connections run; a connection reads them as it goes):
//  - DataWaitMs (60000): how long a connection waits for a command line
//    or an answer of its peer before it closes;
//  - IOTimeoutMs (10000): each single read or write gives up when it makes
//    no progress for this long;
//  - ExchangeGraceMs (60000) and MinTransferRate (1024 bytes/s): a whole
//    exchange may take the grace time plus the time its bytes take at the
//    minimum rate; then the connection closes, whatever it is waiting
//    for. The time the service handler runs, and the listener's own work
//    (encrypting, decrypting, reading and writing files), does not count.
//    0 for both: no limit;
//  - MaxConnections (256): connections served at once (and so threads).
//    A connection accepted past this number is closed at once, without a
//    word (and reported, see below);
//  - ReservedLocalConnections (16): of those, the slots that only
//    connections from this host may take, so the server's calls to its
//    own port still pass when peers fill the rest. A connection is from
//    this host when its peer address is one of the host's interface
//    addresses (as at start) or the very address it reached;
//  - MaxConnectionsPerPeer (32): connections from one address at once;
//    0 for no limit. Connections from this host are not counted against
//    it;
//  - SharedConnections (none): the budget of connections this listener
//    shares with the process's other listeners (TConnectionBudget): a
//    connection past its limits is closed at once as well, and so is one
//    of an address, this host's too, that holds its share of it; its
//    reserve for this host is taken only by connections known to be from
//    this host;
//  - AllowedNetworks ("any"): the addresses and networks whose
//    connections are served (SetAllowedNetworks); others are closed at
//    once without a word. This host is always served;
//  - MaxPayloadBytes (256 MiB): the largest byte count a peer may announce
//    for bytes the listener must hold in memory (a request, an uploaded
//    file, one chunk). A larger (or negative) count is refused without
//    allocating: a request is answered "E3", an upload or chunk closes the
//    connection without an answer;
//  - PayloadBudgetBytes (1 GiB): the memory all payloads in flight may
//    hold at once (received bytes and their plaintext, whole files read
//    for a download). Buffers grow as bytes arrive and take from the
//    budget as they grow, so an announced count alone holds nothing; a
//    request announced larger than the room left is answered "E3", an
//    upload or download is refused ("NG" or a close), and a transfer that
//    would pass the budget is closed. 0 for no budget;
//  - ChunkPauseMs (50): the pause after each chunk of a Blowfish chunked
//    download;
//  - IdleThreadMs (5000): a connection thread that has waited this long
//    without a connection ends, and so do spare threads once the pool has
//    had more than it needed for this long; one thread always stays to
//    accept. A busy listener does not make and end a thread per
//    connection.
//
// Descriptors: a connection thread holds its wait set, and one more, the
// socket, while it serves a connection (the connection limits count them,
// ConnectionCeiling in the server). When the process has no
// descriptor free, the listener takes the waiting connection with the one
// it keeps in reserve and closes it at once (TDescriptorReserve), so no
// peer is left waiting and the listener never spins on it; the reserve is
// opened again before the next accept, and by Tend.
//
// Threads: when every connection thread serves and no other can be made
// (the machine's thread limit), the connection just taken is served and
// the ones after it wait in the listen queue until a thread is free. The
// owner's Tend, called about once a second, tries again to make a thread
// for them; when it still cannot, no thread has come back from an
// exchange since its last call (the exchanges that run are slow ones), and
// connections have waited since its last call, it closes the waiting
// connections at once, as for a connection past MaxConnections, so none
// waits out a slow request of another peer (one that came just now is left
// for a thread whose exchange is ending).
//
// Reports: connections closed at once (no descriptor free, no thread, all
// connections taken, the peer's share taken) and threads that could not be
// made are told to the listener report as whole lines of text, each kind
// at most once a period (a second) with the number since the last line;
// Tend tells the number left out once a flood has ended.
//
// File commands accept a path only when AllowFileFolder is set, the path
// text begins with it, and the path guard (PathGuard.h) finds it inside the
// folder; the file is then opened beneath the folder without following a
// link, non-blocking, and only when it is a regular file, so a dangling
// link is never followed out of the folder and a named pipe never holds a
// connection. Paths are UTF-8, files raw bytes.
//
// The handlers are called on many connection threads at once, all on the
// one object that was set; a handler once set lives as long as the
// listener. Destroy (and the destructor) stops accepting, ends every open
// connection and waits for its thread, so no connection outlives the
// listener. A request already received is still carried out and answered
// (its connection is ended once the I/O time-out has passed); a service
// handler that is running is waited for; it must not destroy its own
// listener. Nothing is logged by the transport: a request
// whose document is refused ("E5", "E6") is told to the owner's refusal
// report, with the peer and the reason, for the owner to log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include <pugixml.hpp>

#include "kovel/ByteBudget.h"
#include "kovel/ConnectionGate.h"
#include "kovel/ConnectionNotice.h"
#include "kovel/DescriptorReserve.h"
#include "kovel/Lines.h"

namespace kovel {

// The owner's handler for one request document. Sender is the connection
// (opaque) or nullptr for an in-process call; InputDoc holds the request
// lines, OutputDoc is filled with the reply lines (or left empty);
// PeerIPAddr is the peer's dotted address, "" in-process. An exception
// that leaves it is answered "E7".
using TServiceHandler = std::function<void(void* Sender, Lines& InputDoc, Lines& OutputDoc,
                                           const std::string& PeerIPAddr)>;

// The same handler on parsed documents: Request is the parsed request,
// Reply is left empty (no document element) or filled with the reply, which
// the transport serialises once. When set it is used in place of the lines
// handler, by the listener and by in-process calls. ReplyBytes, when not
// nullptr, may be given the reply's bytes instead (as SaveBytes writes
// them): the transport then sends those and does not read Reply.
using TDocumentHandler = std::function<void(void* Sender, pugi::xml_document& Request,
                                            pugi::xml_document& Reply,
                                            const std::string& PeerIPAddr, std::string* ReplyBytes)>;

// Told of a request refused before any handler saw it: the peer's dotted
// address, the error answer it got ("E6") and the reason (the loader's
// message, which names the rule and the offset). Called on the connection
// thread, many at once; what it raises is dropped.
using TRefusalReport =
    std::function<void(const std::string& PeerIPAddr, const std::string& Answer, const std::string& Reason)>;

// Told of the listener's own troubles (see Reports above), as a line of
// text for the owner's log. Called on connection threads and in Tend; what
// it raises is dropped.
using TListenerReport = std::function<void(const std::string& Text)>;

class TKOVELServer {
 public:
  // Listens on BindAddress (dotted IPv4, "" or "0.0.0.0" for every
  // address) and PortNo (0 picks a free port, see Port()) at once.
  // Raises EKOVELError when it cannot listen.
  explicit TKOVELServer(int PortNo, const std::string& BindAddress = "");
  ~TKOVELServer();
  TKOVELServer(const TKOVELServer&) = delete;
  TKOVELServer& operator=(const TKOVELServer&) = delete;

  // Closes the listening socket and every open connection and joins their
  // threads; a request already received is answered first, within the I/O
  // time-out. Safe to call more than once.
  void Destroy();

  // The port the listener is bound to.
  int Port() const { return port_; }
  // Connections whose exchange is still running.
  int LiveConnections() const { return gate_.Live(); }
  // Bytes of payload held at the moment (see PayloadBudgetBytes).
  std::int64_t PayloadBytesInFlight() const { return budget_.InFlight(); }

  // Refuse (ignore) the plain commands "MSG:", "USG:", "PUT:", "GET:".
  std::atomic<bool> CryptMessageOnly{false};
  // Accept the upload commands.
  std::atomic<bool> AllowFileUpload{false};

  void SetAllowFileFolder(const std::string& folder);
  std::string AllowFileFolder() const;

  void SetServiceHandler(TServiceHandler handler);
  // A copy of the handler in force (empty when none is set).
  TServiceHandler ServiceHandler() const;
  void SetDocumentHandler(TDocumentHandler handler);
  TDocumentHandler DocumentHandler() const;
  // The report of refused requests (none until set; empty: none).
  void SetRefusalReport(TRefusalReport report);
  // The report of the listener's own troubles (none until set; empty:
  // none).
  void SetListenerReport(TListenerReport report);

  // For the owner's timer, about once a second: when no thread accepts
  // because none could be made, tries again to make one, and when it
  // still cannot, no thread came back from an exchange since the last
  // call and connections waited in the listen queue at that call too,
  // closes them;
  // then tells the reports a flood left out. Safe from any thread; does
  // nothing once Destroy has begun.
  void Tend();

  // The peers served: a list of IPv4 addresses ("192.168.1.20") and
  // networks ("192.168.1.0/24"), separated by commas or blanks; "any" (or
  // "0.0.0.0/0") for every peer. Raises EKOVELError naming the first entry
  // that is not one, and then leaves the list in force as it was.
  void SetAllowedNetworks(const std::string& list);
  // The list in force, as it was given ("any" until set).
  std::string AllowedNetworks() const;

  std::atomic<int> DataWaitMs{60000};
  std::atomic<int> IOTimeoutMs{10000};
  std::atomic<int> ExchangeGraceMs{60000};
  std::atomic<std::int64_t> MinTransferRate{1024};
  std::atomic<int> MaxConnections{256};
  std::atomic<int> ReservedLocalConnections{16};
  std::atomic<int> MaxConnectionsPerPeer{32};
  std::atomic<TConnectionBudget*> SharedConnections{nullptr};  // outlives the listener
  std::atomic<std::int64_t> MaxPayloadBytes{256LL * 1024 * 1024};
  // The limit of the payload budget (see the private budget_).
  std::atomic<std::int64_t>& PayloadBudgetBytes = budget_.Limit;
  std::atomic<int> ChunkPauseMs{50};
  std::atomic<int> IdleThreadMs{5000};

 private:
  friend class TKOVELServerThread;

  struct Network {
    std::uint32_t addr, mask;  // host order
  };
  struct NetworkList {
    std::string text;
    std::vector<Network> nets;  // empty: every peer
  };

  // Starts one more connection thread; false, with the reason in Why when
  // given, when it cannot be made.
  bool SpawnWorker(std::string* Why = nullptr);
  // After an accept: makes the next accepting thread when none is left.
  void KeepOneAccepting();
  void WorkerLoop();
  // One accepted connection, from peerAddr (network order).
  void Serve(int fd, std::uint32_t peerAddr);
  // Whether the peer's address is in the allowed networks.
  bool Allowed(std::uint32_t peerAddr) const;
  // True when the thread should end rather than accept again: after an
  // exchange (else it counts itself accepting again), or after an accept
  // that waited the idle time for nothing.
  bool RetireAfterExchange();
  bool RetireIdle();
  void ApplyListenerTimeouts();
  // A connection thread's own wait set: an epoll set holding the
  // listening socket as an exclusive event; -1 when none could be made.
  int OpenWaitSet() const;
  // Waits up to the idle time for a connection to accept, in waitSet (or
  // poll() without one): above 0 when one may wait, 0 after the idle
  // time, below 0 when interrupted.
  int WaitForConnection(int waitSet) const;
  // One accept by a woken thread: the socket, or -1 when there was none
  // to take (a connection closed for want of a descriptor is reported and
  // counts as none).
  int AcceptOne(sockaddr_in& peer);

  // The paced reports.
  enum class Notice { NoDescriptor, NoThread, ThreadRefused, AllTaken, PeerFull, BudgetFull, BudgetPeerFull, Count };
  void Report(Notice kind, std::uint32_t peerAddr, const std::string& detail = "");
  void ReportOverdue();
  void Tell(const std::string& text) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> threads_{0};
  std::atomic<int> accepting_{0};      // threads in (or on their way to) accept
  std::atomic<std::int64_t> lastShortMs_{0};  // last time at most one was accepting
  std::atomic<int> listenIdleMs_{-1};  // the listening socket's time-outs as last set
  std::atomic<int> listenIoMs_{-1};
  // Set when a connection thread could not be made, until one is.
  std::atomic<bool> shortOfThreads_{false};
  // Tend's own: connections waited, with no thread to take them, at its
  // last call.
  bool queueWaited_ = false;
  // Exchanges after which their thread turned to accepting again, and
  // that count at Tend's last call (Tend's own, under destroyMu_).
  std::atomic<std::uint64_t> returns_{0};
  std::uint64_t tendReturns_ = 0;
  // The connections' admission (its refusals go to Report) and the
  // payloads' memory.
  TConnectionGate gate_;
  TByteBudget budget_{1024LL * 1024 * 1024};
  TDescriptorReserve reserve_;
  TConnectionNotice notices_[static_cast<int>(Notice::Count)] = {
      TConnectionNotice("closed at once", "no descriptor was free to take it"),
      TConnectionNotice("closed at once", "every connection thread is busy and no other could be made"),
      TConnectionNotice("no connection thread could be made"),
      TConnectionNotice("closed at once", "all connections are taken"),
      TConnectionNotice("closed at once", "the peer holds its most connections"),
      TConnectionNotice("closed at once", GateRefusalText(TGateRefusal::BudgetFull)),
      TConnectionNotice("closed at once", GateRefusalText(TGateRefusal::BudgetPeerFull)),
  };

  // Read on every request without a lock: each points into a store that
  // keeps every value once set until the listener goes.
  std::atomic<const TServiceHandler*> handler_{nullptr};
  std::atomic<const TDocumentHandler*> docHandler_{nullptr};
  std::atomic<const NetworkList*> networks_{nullptr};
  std::atomic<const TRefusalReport*> refusalReport_{nullptr};
  std::atomic<const TListenerReport*> listenerReport_{nullptr};

  mutable std::mutex mu_;  // guards the stores and folder_
  std::condition_variable threadsCv_;  // threads_ reached 0
  std::list<TServiceHandler> handlerStore_;
  std::list<TDocumentHandler> docHandlerStore_;
  std::list<NetworkList> networkStore_;
  std::list<TRefusalReport> refusalStore_;
  std::list<TListenerReport> listenerReportStore_;
  std::string folder_;
  std::mutex destroyMu_;

  // Addresses known to be this host's (network order): the bound address,
  // the interfaces' addresses at start, and any learnt since from a
  // connection that came from the address it reached. 0 marks a free
  // entry.
  static constexpr int kOwnAddresses = 32;
  std::atomic<std::uint32_t> own_[kOwnAddresses] = {};
  bool KnownOwn(std::uint32_t addr) const;
  void LearnOwn(std::uint32_t addr);
};

}  // namespace kovel
