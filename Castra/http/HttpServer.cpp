#include "Castra/http/HttpServer.h"

#include "Castra/http/DeadlineSocket.h"
#include "Castra/http/HttpText.h"
#include "Castra/http/RequestMemory.h"
#include "platform/sync/ThreadStart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace castra::http {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServerName = "WebProxyForCastra";

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::chrono::milliseconds Allowance(int WaitMs, std::uint64_t Bytes, std::uint64_t MinRate) {
  std::uint64_t ms = static_cast<std::uint64_t>(std::max(WaitMs, 1));
  if (MinRate > 0) ms += Bytes * 1000 / MinRate;
  return std::chrono::milliseconds(ms);
}

const char* StatusText(int Status) {
  switch (Status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// Reads and drops what a peer still sends, for at most a second and 4 MiB.
void DrainInput(int Fd) {
  const auto until = Clock::now() + std::chrono::seconds(1);
  std::size_t dropped = 0;
  char buf[16384];
  while (dropped < 4 * 1024 * 1024) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{Fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
    ssize_t n = ::recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

// A short answer of the server's own (refusals and malformed requests).
void PlainAnswer(THttpAnswer& Answer, int Status) {
  Answer.Status = Status;
  Answer.ContentType = "text/plain";
  Answer.Body = std::to_string(Status) + " " + StatusText(Status);
}

class TConnection {
 public:
  // Takes Fd over; Forget runs once, right before the socket is closed.
  // What the connection reads takes its memory from Budget.
  TConnection(int Fd, const THttpLimits& Limits, kovel::TByteBudget& Budget, std::function<void()> Forget)
      : FLimits(Limits), FFd(Fd), FSocket(Fd), FMemory(Budget), FBuffer(FMemory), FForget(std::move(Forget)) {
    const int flags = ::fcntl(Fd, F_GETFL);
    if (flags >= 0) ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
  }
  ~TConnection() { Close(); }

  // Reads the request. False when nothing is to be answered (the peer
  // went or was too slow); Refusal is set (non-zero) when the request is
  // answered with that status instead of going to the handler (503 when
  // the budget had no room for its bytes, see BudgetRefused).
  bool Read(THttpRequest& Request, int& Refusal) {
    http::request_parser<TLeasedBody> parser;
    parser.get().body().Memory = &FMemory;
    parser.header_limit(static_cast<std::uint32_t>(FLimits.HeaderLimit));
    parser.body_limit(FLimits.BodyLimit);
    FSocket.ExpiresAfter(std::chrono::milliseconds(FLimits.HeaderWaitMs));
    beast::error_code ec;
    http::read_header(FSocket, FBuffer, parser, ec);
    if (FMemory.Refused()) return Refuse(Refusal, 503);
    if (ec == http::error::header_limit) return Refuse(Refusal, 431);
    if (ec == http::error::body_limit) return Refuse(Refusal, 413);
    if (ec) {
      // A request cut short or timed out gets no word; one that does not
      // read as HTTP is told so.
      const auto& parseErrors = http::make_error_code(http::error::bad_target).category();
      if (ec.category() == parseErrors && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        return Refuse(Refusal, 400);
      }
      return false;
    }
    const auto& head = parser.get();
    Request.Method = Upper(std::string(head.method_string()));
    Request.Target = std::string(head.target());
    std::size_t q = Request.Target.find('?');
    Request.Path = UrlPathDecode(std::string_view(Request.Target).substr(0, q));
    if (q != std::string::npos) Request.Query = Request.Target.substr(q + 1);
    if (auto it = head.find(http::field::origin); it != head.end()) Request.Origin = std::string(it->value());

    const bool readsBody = Request.Method == "GET" || Request.Method == "POST" || Request.Method == "HEAD";
    if (!readsBody || parser.is_done()) return true;
    std::uint64_t announced = parser.content_length() ? *parser.content_length() : FLimits.BodyLimit;
    if (announced > FLimits.BodyLimit) return Refuse(Refusal, 413);
    // A length that the budget has no room for now is refused before a
    // byte of it is asked for; nothing is taken for it yet.
    if (parser.content_length() && !FMemory.Fits(*parser.content_length())) return Refuse(Refusal, 503);
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      FSocket.ExpiresAfter(std::chrono::milliseconds(FLimits.IoWaitMs));
      net::write(FSocket, net::buffer(kContinue, sizeof kContinue - 1), ec);
      if (ec) return false;
    }
    FSocket.ExpiresAfter(Allowance(FLimits.IoWaitMs, announced, FLimits.MinRate));
    http::read(FSocket, FBuffer, parser, ec);
    if (FMemory.Refused()) return Refuse(Refusal, 503);
    if (ec == http::error::body_limit) return Refuse(Refusal, 413);
    if (ec) return false;
    // The body keeps its memory taken until the connection goes.
    Request.Body = std::move(parser.get().body().Text);
    return true;
  }

  // The request was refused because the budget had no room for its bytes.
  bool BudgetRefused() const { return FMemory.Refused(); }

  // Frees what the connection read and gives its memory back to the
  // budget (after a refusal, before it is answered).
  void FreeMemory() {
    FBuffer.Free();
    FMemory.Clear();
  }

  // Writes the answer; the body is left out for HEAD.
  void Write(const THttpAnswer& Answer, bool Head) {
    http::response<http::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(Answer.Status));
    res.set(http::field::server, kServerName);
    res.set(http::field::connection, "close");
    if (!Answer.CacheControl.empty()) res.set(http::field::cache_control, Answer.CacheControl);
    if (!Answer.ContentType.empty()) res.set(http::field::content_type, Answer.ContentType);
    for (const auto& [name, value] : Answer.Headers) res.set(name, value);
    const bool file = Answer.FileFd >= 0;
    const std::uint64_t length = file ? Answer.FileSize : Answer.Body.size();
    res.content_length(length);

    http::response_serializer<http::empty_body> sr(res);
    FSocket.ExpiresAfter(std::chrono::milliseconds(FLimits.IoWaitMs));
    beast::error_code ec;
    http::write_header(FSocket, sr, ec);
    if (ec || Head || length == 0) return;
    if (file) {
      SendFile(Answer.FileFd, length);
      return;
    }
    FSocket.ExpiresAfter(Allowance(FLimits.IoWaitMs, length, FLimits.MinRate));
    net::write(FSocket, net::buffer(Answer.Body), ec);
  }

  // Linger: after a refusal the peer may still be sending what was not
  // read; that is taken and dropped for a moment, so the close does not
  // reset the connection before the peer has read the answer.
  void Close(bool Linger = false) {
    if (FFd < 0) return;
    ::shutdown(FFd, SHUT_WR);
    if (Linger) DrainInput(FFd);
    FForget();
    ::close(FFd);
    FFd = -1;
  }

 private:
  static bool Refuse(int& Refusal, int Status) {
    Refusal = Status;
    return false;
  }

  // The file's bytes straight from the file, each wait bounded and the
  // whole within its allowance.
  void SendFile(int FileFd, std::uint64_t Length) {
    const int sock = FFd;
    const auto deadline = Clock::now() + Allowance(FLimits.IoWaitMs, Length, FLimits.MinRate);
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < Length) {
      std::size_t chunk = static_cast<std::size_t>(
          std::min<std::uint64_t>(Length - static_cast<std::uint64_t>(offset), 1 << 20));
      ssize_t n = ::sendfile(sock, FileFd, &offset, chunk);
      if (n > 0) continue;
      if (n == 0) return;  // the file became shorter
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{sock, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, FLimits.IoWaitMs))) <= 0) return;
    }
  }

  const THttpLimits& FLimits;
  int FFd;
  TDeadlineSocket FSocket;
  TRequestMemory FMemory;
  TLeasedBuffer FBuffer;
  std::function<void()> FForget;
};

}  // namespace

std::string THttpRequest::ParamText() const {
  if (Body.empty()) return Query;
  if (Query.empty()) return Body;
  return Body + "&" + Query;
}

THttpAnswer::~THttpAnswer() {
  if (FileFd >= 0) ::close(FileFd);
}

void THttpAnswer::SendFile(int Fd, std::uint64_t Size) {
  if (FileFd >= 0) ::close(FileFd);
  FileFd = Fd;
  FileSize = Size;
}

std::string UrlPathDecode(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    int hi = -1, lo = -1;
    if (Text[i] == '%' && i + 2 < Text.size()) {
      hi = HexDigit(Text[i + 1]);
      lo = HexDigit(Text[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += Text[i];
    }
  }
  return out;
}

THttpServer::THttpServer(const std::string& Address, int Port, THttpLimits Limits,
                         THandler Handler, TStatus Status, TStatus Warning)
    : FLimits(Limits),
      FHandler(std::move(Handler)),
      FStatus(std::move(Status)),
      FWarning(std::move(Warning)),
      // Every refusal is reported as it comes.
      FGate(
          [this](const kovel::TGateRefusalReport&) {
            if (FStatus) FStatus("connection refused: connection limit reached");
          },
          std::chrono::milliseconds(0)),
      FBudget(Limits.PayloadBudgetBytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  if (inet_pton(AF_INET, Address.c_str(), &a.sin_addr) != 1) {
    throw std::runtime_error("invalid address " + Address);
  }
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListenFd, 128) != 0) {
    std::string why = std::strerror(errno);
    ::close(FListenFd);
    throw std::runtime_error("could not bind socket " + Address + ":" + std::to_string(Port) + ": " + why);
  }
  socklen_t len = sizeof a;
  getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  // The accept loop waits in poll(); accept() itself never waits.
  ::fcntl(FListenFd, F_SETFL, O_NONBLOCK);
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  try {
    FAcceptThread = platform::StartThread("the HTTP accept thread", [this] { AcceptLoop(); });
  } catch (...) {
    ::close(FListenFd);
    if (FWakeFd >= 0) ::close(FWakeFd);
    FListenFd = FWakeFd = -1;
    throw;
  }
}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::Stop() {
  if (FStopping.exchange(true)) {
    if (FAcceptThread.joinable()) FAcceptThread.join();
  } else {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
    if (FAcceptThread.joinable()) FAcceptThread.join();
  }
  // Every connection's socket stops carrying bytes, so waits on the peer
  // end at once; a handler that runs is waited for.
  FGate.Stop();
  FGate.WaitEmpty();
  if (FListenFd >= 0) ::close(FListenFd);
  if (FWakeFd >= 0) ::close(FWakeFd);
  FListenFd = FWakeFd = -1;
}

void THttpServer::AcceptLoop() {
  std::vector<pollfd> waits;
  while (!FStopping.load()) {
    // The listening socket, the stop, and the refused connections still
    // closing; a reserve that is missing is looked at again each second.
    waits.assign({{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}});
    FRefused.AddWaits(waits);
    int waitMs = FRefused.WaitMs();
    if (!FReserve.Held() && (waitMs < 0 || waitMs > 1000)) waitMs = 1000;
    if (::poll(waits.data(), waits.size(), waitMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (FStopping.load()) break;
    FRefused.Tend(waits.data() + 2, waits.size() - 2);
    FReserve.Refill();
    if ((waits[0].revents & POLLIN) == 0) continue;
    const kovel::TDescriptorReserve::TAccepted a = FReserve.Accept(FListenFd);
    if (a.Shed) Warn(FNoDescriptor.Due(a.ShedPeer, kovel::TDescriptorReserve::Why(a.Error)));
    if (a.Fd < 0) continue;
    const std::uint32_t peer = a.Peer.sin_addr.s_addr;
    kovel::TGateTicket ticket =
        FGate.Admit(a.Fd, kovel::TGatePeer{peer, false, {}},
                    kovel::TGateLimits{FLimits.MaxConnections, FLimits.MaxConnectionsPerPeer, 0, FLimits.Shared});
    if (!ticket) {
      FRefused.Answer(a.Fd);
      continue;
    }
    try {
      platform::StartThread("a connection thread",
                            [this, t = std::move(ticket), address = kovel::DottedAddress(peer),
                             port = ntohs(a.Peer.sin_port)]() mutable { Serve(std::move(t), address, port); })
          .detach();
    } catch (const platform::EThreadRefused& e) {
      // No thread to serve it: the ticket has closed the connection.
      Warn(FNoThread.Due(peer, e.Reason()));
    }
  }
  FRefused.Clear();
}

void THttpServer::Warn(const std::string& Text) {
  if (FWarning && !Text.empty()) FWarning(Text);
}

void THttpServer::ReportBudgetRefusal(const std::string& Peer) {
  if (!FWarning) return;
  const int count = FBudgetReports.Due();
  if (count == 0) return;
  const std::int64_t limit = FBudget.Limit.load();
  const std::string budget = limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                                        : std::to_string(limit) + " bytes";
  FWarning("request from " + Peer + " refused (503): the requests in flight hold the memory budget of " + budget +
           " (" + std::to_string(count) + " refused since the last report)");
}

void THttpServer::Serve(kovel::TGateTicket Ticket, std::string PeerAddress, int PeerPort) {
  // The descriptor leaves the gate's set before the connection closes it,
  // so Stop never shuts down a number given to another socket meanwhile.
  auto forget = [&Ticket] { Ticket.ForgetSocket(); };
  try {
    TConnection conn(Ticket.Socket(), FLimits, FBudget, forget);
    THttpRequest request;
    request.PeerAddress = PeerAddress;
    request.PeerPort = PeerPort;
    int refusal = 0;
    THttpAnswer answer;
    if (conn.Read(request, refusal)) {
      try {
        FHandler(request, answer);
      } catch (const std::exception& e) {
        answer.SendFile(-1, 0);
        answer.Status = 500;
        answer.ContentType = "text/plain";
        answer.CacheControl.clear();
        answer.Headers = {{"X-Content-Type-Options", "nosniff"}};
        answer.Body = e.what();
        answer.NoAnswer = false;
      }
      if (!answer.NoAnswer) conn.Write(answer, request.Method == "HEAD");
    } else if (refusal != 0) {
      conn.FreeMemory();
      if (conn.BudgetRefused()) ReportBudgetRefusal(PeerAddress + ":" + std::to_string(PeerPort));
      PlainAnswer(answer, refusal);
      conn.Write(answer, false);
      conn.Close(true);
    }
  } catch (const std::exception&) {
    // The connection has closed (or handed back and closed) its socket.
  }
  // The socket is closed: the reserve, when it is missing, takes the
  // number before the next connection does.
  FReserve.Refill();
  // The ticket gives the slot back as it goes: the last touch of the
  // server.
}

}  // namespace castra::http
