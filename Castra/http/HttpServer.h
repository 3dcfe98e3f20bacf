// THttpServer: the HTTP listener of the gateway, on Boost.Beast. One
// request per connection, each connection on a thread of its own, which
// also runs the handler; the answer always closes the connection.
//
// Limits (THttpLimits), as every listener of the server has them:
//  - the request line and headers may hold HeaderLimit bytes (16 KiB) and
//    must arrive within HeaderWaitMs; a longer header is answered 431, one
//    that does not read 400, a slow one is closed without a word;
//  - a body may hold BodyLimit bytes (8 MiB): one announced or sent larger
//    is answered 413 without being read further. It grows as its bytes
//    arrive and must arrive within IoWaitMs plus its length at MinRate;
//  - PayloadBudgetBytes (1 GiB): the memory all connections may hold at
//    once for what they read (their read buffers and bodies, the body
//    until the answer is written). Each growth takes its bytes from the
//    budget first (RequestMemory.h), so an announced length alone holds
//    nothing; a request announced larger than the room left, or whose
//    bytes would pass the budget as they arrive, is answered 503 and its
//    memory given back; such refusals are reported to Warning, at most
//    once a second with the number refused since the last report;
//  - an answer is written within IoWaitMs plus its length at MinRate (a
//    file, too: it is sent from the file, never read whole);
//  - MaxConnections connections are served at once and MaxConnectionsPerPeer
//    of them from one address (kovel::TConnectionGate), each holding a
//    place in the budget Shared with the process's other listeners when
//    one is given; a connection past any of them is answered 503 at once
//    and closed (TRefusedConnections), and each refusal is reported to
//    Status;
//  - a connection holds one descriptor, its socket (TDeadlineSocket), and
//    a file it sends;
//  - a connection that cannot be taken for want of a descriptor is taken
//    with the one kept in reserve and closed at once
//    (kovel::TDescriptorReserve, opened again before the next accept and
//    as connections close), and one whose thread cannot be made is
//    closed at once; both are reported to Warning, each kind at most once
//    a second with the number since the last report.
// Only GET, POST and HEAD have their bodies read; a request of any other
// method reaches the handler with its header alone. HEAD answers carry the
// length of the body they would have, and no body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Castra/http/RefusedConnections.h"
#include "kovel/ByteBudget.h"
#include "kovel/ConnectionGate.h"
#include "kovel/ConnectionNotice.h"
#include "kovel/DescriptorReserve.h"
#include "kovel/ReportPacer.h"

namespace castra::http {

struct THttpRequest {
  std::string Method;       // upper case
  std::string Target;       // the request target as sent
  std::string Path;         // percent-decoded, without the query
  std::string Query;        // the raw query text, "" when none
  std::string Body;         // as received
  std::string Origin;       // the Origin header, "" when absent
  std::string PeerAddress;  // dotted IPv4
  int PeerPort = 0;

  // The body, "&" and the query; either alone; "" when neither.
  std::string ParamText() const;
};

struct THttpAnswer {
  THttpAnswer() = default;
  THttpAnswer(const THttpAnswer&) = delete;
  THttpAnswer& operator=(const THttpAnswer&) = delete;
  ~THttpAnswer();

  int Status = 200;
  std::string ContentType;   // no header when empty
  std::string CacheControl;  // no header when empty
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // A file sent as the body in place of Body: an open descriptor, which
  // the answer closes, and the number of bytes to send.
  int FileFd = -1;
  std::uint64_t FileSize = 0;
  // Close the connection without writing anything.
  bool NoAnswer = false;

  void SendFile(int Fd, std::uint64_t Size);
};

struct THttpLimits {
  std::size_t HeaderLimit = 16 * 1024;
  std::uint64_t BodyLimit = 8 * 1024 * 1024;
  int MaxConnections = 256;
  int MaxConnectionsPerPeer = 192;  // 0: no limit per address
  int HeaderWaitMs = 20000;
  int IoWaitMs = 20000;
  std::uint64_t MinRate = 4096;  // bytes per second
  std::int64_t PayloadBudgetBytes = 1024LL * 1024 * 1024;  // 0 or less: no budget
  // The connections shared with the process's other listeners; none when
  // null. It outlives the server.
  kovel::TConnectionBudget* Shared = nullptr;
};

// Decodes "%" and two hexadecimal digits in a URL path; any other "%" is
// kept as it stands.
std::string UrlPathDecode(std::string_view Text);

class THttpServer {
 public:
  using THandler = std::function<void(const THttpRequest& Request, THttpAnswer& Answer)>;
  using TStatus = std::function<void(const std::string& Text)>;

  // Listens on Address ("0.0.0.0" for every address) and Port (0: a free
  // port, see Port()) and accepts at once. Raises std::runtime_error
  // naming the reason when it cannot listen. Handler runs on connection
  // threads, many at once; an exception that leaves it is answered 500
  // with its message. Status gets the server's own reports (refused
  // connections); Warning the requests refused for the budget.
  THttpServer(const std::string& Address, int Port, THttpLimits Limits, THandler Handler,
              TStatus Status = {}, TStatus Warning = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Stops accepting, ends every open connection (a handler that runs is
  // waited for) and returns when no connection thread is left.
  void Stop();

  int Port() const { return FPort; }
  int LiveConnections() const { return FGate.Live(); }
  // Bytes the connections hold at the moment (see PayloadBudgetBytes).
  std::int64_t PayloadBytesInFlight() const { return FBudget.InFlight(); }

 private:
  void AcceptLoop();
  void Serve(kovel::TGateTicket Ticket, std::string PeerAddress, int PeerPort);
  void ReportBudgetRefusal(const std::string& Peer);
  void Warn(const std::string& Text);

  THttpLimits FLimits;
  THandler FHandler;
  TStatus FStatus;
  TStatus FWarning;
  int FListenFd = -1;
  int FWakeFd = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  kovel::TConnectionGate FGate;  // admission, the open connections, the stop
  kovel::TByteBudget FBudget;    // what the connections read
  kovel::TReportPacer FBudgetReports;  // the budget refusals not yet reported
  kovel::TDescriptorReserve FReserve;
  TRefusedConnections FRefused;  // the accept loop's own
  kovel::TConnectionNotice FNoDescriptor{"closed at once", "no descriptor was free to take it"};
  kovel::TConnectionNotice FNoThread{"closed at once", "no thread could be made to serve it"};
};

}  // namespace castra::http
