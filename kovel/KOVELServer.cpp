#include "kovel/KOVELServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <limits>
#include <new>
#include <utility>

#include <pugixml.hpp>

#include "kovel/KOVELError.h"
#include "kovel/KOVELSocket.h"
#include "kovel/KOVELWire.h"
#include "kovel/PathGuard.h"
#include "kovel/XmlLines.h"
#include "platform/sync/ThreadStart.h"

namespace kovel {

namespace {

// The largest file a download can announce: its ciphertext (at most one
// block more than the file) must fit the 32-bit count.
constexpr std::uint64_t kMaxDownload = std::numeric_limits<std::int32_t>::max() - 8;

enum class Kind { Message, MessageUTF8, Upload, Download, ChunkDownload, ChunkUpload };

struct Command {
  const char* name;
  Kind kind;
  TransportCipher cipher;
  bool plain;   // refused when CryptMessageOnly is set
  bool upload;  // needs AllowFileUpload
};

// In the order in which a command line is matched.
constexpr Command kCommands[] = {
    {"MSG:", Kind::Message, TransportCipher::None, true, false},
    {"USG:", Kind::MessageUTF8, TransportCipher::None, true, false},
    {"SMG:", Kind::Message, TransportCipher::RC2, false, false},
    {"USS:", Kind::MessageUTF8, TransportCipher::BlowFish, false, false},
    {"PUT:", Kind::Upload, TransportCipher::None, true, true},
    {"SPT:", Kind::Upload, TransportCipher::RC2, false, true},
    {"BPT:", Kind::Upload, TransportCipher::BlowFish, false, true},
    {"GET:", Kind::Download, TransportCipher::None, true, false},
    {"SGT:", Kind::Download, TransportCipher::RC2, false, false},
    {"BGT:", Kind::Download, TransportCipher::BlowFish, false, false},
    {"GTE:", Kind::ChunkDownload, TransportCipher::RC2, false, false},
    {"GTB:", Kind::ChunkDownload, TransportCipher::BlowFish, false, false},
    {"PTE:", Kind::ChunkUpload, TransportCipher::RC2, false, true},
    {"PTB:", Kind::ChunkUpload, TransportCipher::BlowFish, false, true},
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text of a line from index from on ("" when it is shorter).
std::string_view Tail(std::string_view line, std::size_t from) {
  return line.size() > from ? line.substr(from) : std::string_view();
}

// Opens a checked path beneath the allowed folder, following no link, and
// only a regular file (see PathGuard.h).
bool OpenChecked(const TGuardedPath& path, TGuardedOpen how, TKOVELFile& file) {
  return file.Attach(OpenGuarded(path, how));
}

std::int64_t CoarseNowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when the peer is this host: it reached the listener from the very
// address it connected to.
bool FromThisHost(int fd, std::uint32_t peerAddr) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
         local.sin_family == AF_INET && local.sin_addr.s_addr == peerAddr;
}

}  // namespace

// Stops the exchange's clock for the listener's own work.
class TExchangePause {
 public:
  explicit TExchangePause(TKOVELSocket& sock) : sock_(sock) { sock_.PauseExchange(); }
  ~TExchangePause() { sock_.ResumeExchange(); }
  TExchangePause(const TExchangePause&) = delete;
  TExchangePause& operator=(const TExchangePause&) = delete;

 private:
  TKOVELSocket& sock_;
};

// One accepted connection and its one exchange.
class TKOVELServerThread {
 public:
  TKOVELServerThread(TKOVELServer& server, TGateTicket& ticket, std::string peer)
      : server_(server), ticket_(ticket), sock_(ticket.Socket(), true), peer_(std::move(peer)),
        lease_(server.budget_) {}
  ~TKOVELServerThread() { sock_.Release(); }  // the listener closes the descriptor

  // Serves the connection; its kernel time-outs are those given.
  void ClientExecute(int receiveTimeoutMs, int sendTimeoutMs);

 private:
  bool Accepted(const Command& cmd) const {
    if (cmd.plain && server_.CryptMessageOnly.load()) return false;
    if (cmd.upload && !server_.AllowFileUpload.load()) return false;
    return true;
  }

  void MessageExchange(const Command& cmd, const std::string& line);
  // Decrypts, parses and hands the request to the handler, then serialises
  // the reply into replyPlain; the error answer on failure, else nullptr.
  const char* Serve(const Command& cmd, const TDocumentHandler* docHandler,
                    const TServiceHandler* handler, std::string& received,
                    std::string& replyPlain);
  void Upload(const Command& cmd, const std::string& line);
  void Download(const Command& cmd, const std::string& line);
  void ChunkDownload(const Command& cmd, const std::string& line);
  void ChunkUpload(const Command& cmd, const std::string& line);

  // The path of a file command line, accepted only when it begins with
  // AllowFileFolder and passes the path guard there.
  bool CheckPath(const std::string& line, TGuardedPath& path) const;
  bool PayloadFits(std::int32_t count) const {
    return count >= 0 && count <= server_.MaxPayloadBytes.load();
  }
  // Receives count payload bytes into out, its memory taken from the
  // budget as it grows.
  bool ReceivePayload(std::string& out, std::int32_t count, TByteLease& lease) {
    return sock_.ReadExact(out, static_cast<std::size_t>(count),
                           [&lease](std::size_t more) { return lease.Take(more); });
  }
  // Decrypts a received payload, its plaintext taken from the budget
  // first.
  bool DecryptPayload(const Command& cmd, const std::string& received, std::string& plain,
                      TByteLease& lease) {
    return lease.Take(received.size()) && TransportDecrypt(cmd.cipher, received, plain);
  }
  // The largest file a download may read: its bytes and their ciphertext
  // must fit the budget's room.
  std::uint64_t DownloadRoom() const {
    const std::uint64_t half = lease_.Room() / 2;
    return std::min<std::uint64_t>(kMaxDownload, half > 8 ? half - 8 : 0);
  }
  bool Answer(std::string_view text) { return sock_.SendLine(text); }
  // Reports a request refused with the error answer code, and returns it.
  const char* Refuse(const char* code, const std::string& reason) {
    if (const TRefusalReport* report = server_.refusalReport_.load(std::memory_order_acquire)) {
      try {
        (*report)(peer_, code, reason);
      } catch (...) {
        // The report is the owner's; the refusal stands.
      }
    }
    return code;
  }
  // A control line of the peer, after waiting for it to arrive.
  bool ReadAnswer(std::string& answer) {
    return sock_.WaitReadable(server_.DataWaitMs.load()) && sock_.ReadLine(256, answer);
  }
  // The peer's two-byte answer of the downloads ("OK" or "NG").
  bool ReadTwoBytes(std::string& answer) {
    return sock_.WaitReadable(server_.DataWaitMs.load()) && sock_.ReadExact(answer, 2);
  }

  TKOVELServer& server_;
  TGateTicket& ticket_;
  TKOVELSocket sock_;
  std::string peer_;
  TByteLease lease_;  // the payloads of a message or whole-file exchange
};

void TKOVELServerThread::ClientExecute(int receiveTimeoutMs, int sendTimeoutMs) {
  sock_.AssumeKernelTimeouts(receiveTimeoutMs, sendTimeoutMs);
  sock_.SetIOTimeout(server_.IOTimeoutMs.load());
  sock_.SetExchangeLimit(server_.ExchangeGraceMs.load(), server_.MinTransferRate.load());
  for (;;) {
    if (!sock_.WaitReadable(server_.DataWaitMs.load())) return;
    std::string line;
    if (!sock_.ReadLine(1024, line)) return;
    const Command* found = nullptr;
    for (const Command& cmd : kCommands) {
      if (StartsWith(line, cmd.name) && Accepted(cmd)) {
        found = &cmd;
        break;
      }
    }
    // An unknown or refused command gets no answer; the peer may try again.
    if (!found) continue;
    switch (found->kind) {
      case Kind::Message:
      case Kind::MessageUTF8:
        MessageExchange(*found, line);
        break;
      case Kind::Upload:
        Upload(*found, line);
        break;
      case Kind::Download:
        Download(*found, line);
        break;
      case Kind::ChunkDownload:
        ChunkDownload(*found, line);
        break;
      case Kind::ChunkUpload:
        ChunkUpload(*found, line);
        break;
    }
    return;  // one recognised command per connection
  }
}

const char* TKOVELServerThread::Serve(const Command& cmd, const TDocumentHandler* docHandler,
                                      const TServiceHandler* handler, std::string& received,
                                      std::string& replyPlain) {
  // The listener's own work: the peer is not waited for.
  TExchangePause pause(sock_);
  const bool utf8 = cmd.kind == Kind::MessageUTF8;
  std::string plain;
  if (!TransportDecrypt(cmd.cipher, received, plain)) return "E8";
  received = std::string();
  pugi::xml_document request;
  try {
    // A request that is not sound in its own encoding, or holds what XML
    // does not allow ("&#0;" would cut its text), is refused as one that
    // does not parse, before any handler sees a part of it.
    LoadCheckedBytes(request, plain);
    if (!request.document_element()) return Refuse("E5", "the request document has no root element");
    if (utf8) SetDocumentEncoding(request, "Shift_JIS");
  } catch (const std::exception& e) {
    return Refuse("E6", e.what());
  } catch (...) {
    return Refuse("E6", "the request document could not be loaded");
  }
  plain = std::string();

  try {
    pugi::xml_document reply;
    if (docHandler) {
      // A reply in UTF-8 has its declaration changed first: that one is
      // written here.
      (*docHandler)(this, request, reply, peer_, utf8 ? nullptr : &replyPlain);
    } else {
      Lines input = SaveLines(request);
      Lines output;
      (*handler)(this, input, output, peer_);
      if (!output.empty()) LoadLines(reply, output);
    }
    if (replyPlain.empty() && reply.document_element()) {
      if (utf8) SetDocumentEncoding(reply, "utf-8");
      replyPlain = SaveBytes(reply);
    }
  } catch (...) {
    return "E7";
  }
  if (TransportCipherSize(cmd.cipher, replyPlain.size()) >
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return "E9";
  return nullptr;
}

void TKOVELServerThread::MessageExchange(const Command& cmd, const std::string& line) {
  const TDocumentHandler* docHandler = server_.docHandler_.load(std::memory_order_acquire);
  const TServiceHandler* handler =
      docHandler ? nullptr : server_.handler_.load(std::memory_order_acquire);
  if (!docHandler && !handler) {
    Answer("E1");
    return;
  }
  std::int32_t count = 0;
  if (!ParseCount(Tail(line, 4), count)) {
    Answer("E2");
    return;
  }
  // A count no buffer can be made for (negative, past the largest payload,
  // or more than the budget has room for with its plaintext) is "E3".
  // Nothing is taken yet: the bytes take the budget as they come.
  if (!PayloadFits(count) || !lease_.Fits(2ULL * static_cast<std::uint64_t>(count))) {
    Answer("E3");
    return;
  }
  if (!Answer("OK")) return;
  std::string received;
  if (!ReceivePayload(received, count, lease_)) return;
  // Room for the plaintext; without it the request cannot be held.
  if (!lease_.Take(received.size())) return;
  // The request is taken: a stop from now on lets it be answered.
  ticket_.Answering();

  std::string replyPlain;
  if (const char* failure = Serve(cmd, docHandler, handler, received, replyPlain)) {
    Answer(failure);
    return;
  }
  lease_.Clear();  // the request's bytes are gone
  // The size of the encrypted reply is known from its plaintext, so it is
  // announced first and the reply is encrypted while the peer answers.
  const std::size_t size = TransportCipherSize(cmd.cipher, replyPlain.size());
  if (!Answer("OK:" + std::to_string(size))) return;
  if (size == 0) return;
  std::string wire;
  bool encrypted;
  {
    TExchangePause pause(sock_);
    encrypted = TransportEncrypt(cmd.cipher, replyPlain, wire) && wire.size() == size;
  }
  // A reply that cannot be encrypted after all (out of memory) is not sent.
  if (!encrypted) return;
  std::string answer;
  if (!ReadAnswer(answer) || !StartsWith(answer, "OK")) return;
  sock_.WriteAll(wire);
}

bool TKOVELServerThread::CheckPath(const std::string& line, TGuardedPath& path) const {
  std::string text(Tail(line, 4));
  std::string folder = server_.AllowFileFolder();
  if (folder.empty() || text.empty()) return false;
  if (!StartsWith(text, folder)) return false;
  try {
    // A relative folder (and so path) is taken from the working folder, as
    // the folder itself is.
    std::error_code ec;
    if (text.front() != '/') text = (std::filesystem::current_path(ec) / text).string();
    if (ec) return false;
    path = GuardPath(folder, text, false);
  } catch (const EPathGuardError&) {
    return false;
  }
  return true;
}

void TKOVELServerThread::Upload(const Command& cmd, const std::string& line) {
  TGuardedPath path;
  TKOVELFile file;
  // An existing file keeps its bytes until the whole upload has arrived.
  if (!CheckPath(line, path) || !OpenChecked(path, TGuardedOpen::Write, file)) {
    Answer("NG");
    return;
  }
  if (!Answer("OK")) return;
  std::string answer;
  if (!ReadAnswer(answer) || !StartsWith(answer, "OK")) return;
  std::int32_t count = 0;
  if (!ParseCount(Tail(answer, 3), count) || !PayloadFits(count)) return;
  if (!lease_.Fits(2ULL * static_cast<std::uint64_t>(count))) return;
  if (!Answer("OK")) return;
  std::string received, plain;
  if (!ReceivePayload(received, count, lease_)) return;
  {
    TExchangePause pause(sock_);  // decrypting and storing the file is the listener's own work
    if (!DecryptPayload(cmd, received, plain, lease_)) return;
    received = std::string();
    if (!file.Replace(plain) || !file.Close()) return;
  }
  Answer("OK");
}

void TKOVELServerThread::Download(const Command& cmd, const std::string& line) {
  sock_.PauseExchange();  // reading and encrypting the file is the listener's own work
  TGuardedPath path;
  TKOVELFile file;
  std::string content;
  if (!CheckPath(line, path) || !OpenChecked(path, TGuardedOpen::Read, file) ||
      !ReadFileBytes(file, content, DownloadRoom())) {
    Answer("NG");
    return;
  }
  // The file and its ciphertext count against the budget; refused as a
  // file that cannot be read when others took the room meanwhile.
  if (!lease_.Take(2 * content.size() + 8)) {
    Answer("NG");
    return;
  }
  file.Close();
  std::string wire;
  if (!TransportEncrypt(cmd.cipher, content, wire)) {
    Answer("E9");
    return;
  }
  content = std::string();
  sock_.ResumeExchange();
  if (!Answer("OK:" + std::to_string(wire.size()))) return;
  std::string answer;
  if (!ReadTwoBytes(answer) || answer == "NG") return;
  if (!sock_.WriteAll(wire)) return;
  // The Blowfish download ends with one more two-byte answer of the client.
  if (cmd.cipher == TransportCipher::BlowFish) ReadTwoBytes(answer);
}

void TKOVELServerThread::ChunkDownload(const Command& cmd, const std::string& line) {
  TGuardedPath path;
  if (!CheckPath(line, path)) {
    Answer("NG");
    return;
  }
  TKOVELFile file;
  if (!OpenChecked(path, TGuardedOpen::Read, file)) {
    Answer("E1");
    return;
  }
  std::uint64_t remaining = file.Size();
  for (;;) {
    const bool last = remaining <= static_cast<std::uint64_t>(KOVEL_CHUNK_SIZE);
    const std::size_t n = last ? static_cast<std::size_t>(remaining) : KOVEL_CHUNK_SIZE;
    std::string plain, wire;
    const char* failure = nullptr;
    {
      TExchangePause pause(sock_);  // reading and encrypting the chunk is the listener's own work
      if (!file.Read(plain, n) || plain.size() != n) {
        failure = "E2";
      } else if (!TransportEncrypt(cmd.cipher, plain, wire)) {
        failure = "E3";
      }
    }
    if (failure != nullptr) {
      Answer(failure);
      return;
    }
    remaining -= n;
    if (!Answer((last ? "FN:" : "CN:") + std::to_string(wire.size()))) return;
    std::string answer;
    if (!ReadTwoBytes(answer) || answer == "NG") return;
    if (!sock_.WriteAll(wire)) return;
    if (cmd.cipher == TransportCipher::BlowFish) {
      int pause = server_.ChunkPauseMs.load();
      TExchangePause paused(sock_);
      if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    if (last) return;
  }
}

void TKOVELServerThread::ChunkUpload(const Command& cmd, const std::string& line) {
  TGuardedPath path;
  if (!CheckPath(line, path)) {
    Answer("NG");
    return;
  }
  TKOVELFile file;
  if (!OpenChecked(path, TGuardedOpen::Truncate, file)) {
    Answer("E1");
    return;
  }
  if (!Answer("OK")) return;
  for (;;) {
    std::string answer;
    if (!ReadAnswer(answer)) return;
    const bool more = StartsWith(answer, "CN");
    const bool last = StartsWith(answer, "FN");
    std::int32_t count = 0;
    if ((!more && !last) || !ParseCount(Tail(answer, 3), count) || !PayloadFits(count)) return;
    TByteLease lease(server_.budget_);  // this chunk's bytes
    if (!lease.Fits(2ULL * static_cast<std::uint64_t>(count))) return;
    if (!Answer("OK")) return;
    std::string received, plain;
    if (!ReceivePayload(received, count, lease)) return;
    bool written = false;
    {
      TExchangePause pause(sock_);  // decrypting and storing the chunk is the listener's own work
      if (!DecryptPayload(cmd, received, plain, lease)) return;
      written = file.Write(plain) && (!last || file.Close());
    }
    if (!written) {
      Answer("E2");
      return;
    }
    if (!Answer("OK") || last) return;
  }
}

// ---------------------------------------------------------------------------

namespace {

// One entry of an allowed-networks list: "a.b.c.d" or "a.b.c.d/n".
bool ParseNetwork(const std::string& text, std::uint32_t& addr, std::uint32_t& mask) {
  std::string host = text;
  int bits = 32;
  if (auto slash = text.find('/'); slash != std::string::npos) {
    host = text.substr(0, slash);
    const std::string len = text.substr(slash + 1);
    if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = std::stoi(len);
    if (bits > 32) return false;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  addr = ntohl(a.s_addr) & mask;
  return true;
}

}  // namespace

TKOVELServer::TKOVELServer(int PortNo, const std::string& BindAddress)
    : gate_(
          [this](const TGateRefusalReport& r) {
            switch (r.Why) {
              case TGateRefusal::AllTaken: Report(Notice::AllTaken, r.Address); break;
              case TGateRefusal::PeerFull: Report(Notice::PeerFull, r.Address); break;
              case TGateRefusal::BudgetFull: Report(Notice::BudgetFull, r.Address); break;
              case TGateRefusal::BudgetPeerFull: Report(Notice::BudgetPeerFull, r.Address); break;
              default: break;
            }
          },
          std::chrono::milliseconds(0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(PortNo));
  if (PortNo < 0 || PortNo > 65535)
    throw EKOVELError("could not listen: port " + std::to_string(PortNo) + " is out of range");
  if (BindAddress.empty() || BindAddress == "0.0.0.0") {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, BindAddress.c_str(), &addr.sin_addr) != 1) {
    throw EKOVELError("could not listen: bad bind address \"" + BindAddress + "\"");
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = errno;
  bool listening = false;
  if (listenFd_ >= 0) {
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections take this over from the listening socket.
    ::setsockopt(listenFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connection is handed over once its first bytes are in (every
    // peer speaks first), so its thread reads at once instead of going to
    // sleep again; one that sends nothing comes after a second.
    int deferSeconds = 1;
    ::setsockopt(listenFd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    socklen_t len = sizeof addr;
    listening = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(listenFd_, SOMAXCONN) == 0 &&
                // The threads wait for connections in epoll; accept()
                // itself never waits.
                ::fcntl(listenFd_, F_SETFL, O_NONBLOCK) == 0 &&
                ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    err = errno;
    if (listening) port_ = ntohs(addr.sin_port);
  }
  if (!listening) {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    throw EKOVELError("could not listen on port " + std::to_string(PortNo) + ": " +
                      std::strerror(err));
  }
  SetAllowedNetworks("any");
  // This host's addresses: the bound one, and those of its interfaces.
  LearnOwn(addr.sin_addr.s_addr);
  ifaddrs* ifs = nullptr;
  if (::getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
        LearnOwn(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    }
    ::freeifaddrs(ifs);
  }
  accepting_.store(1);
  if (std::string why; !SpawnWorker(&why)) {
    ::close(listenFd_);
    listenFd_ = -1;
    throw EKOVELError("could not listen on port " + std::to_string(PortNo) +
                      ": no connection thread could be made: " + why);
  }
}

TKOVELServer::~TKOVELServer() { Destroy(); }

void TKOVELServer::SetAllowFileFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  folder_ = folder;
}

std::string TKOVELServer::AllowFileFolder() const {
  std::lock_guard<std::mutex> lock(mu_);
  return folder_;
}

// The handlers are read on every request without a lock: each value set is
// kept in a store until the listener goes, and the atomic pointer names the
// one in force, so a request that runs on an older one is never left with
// a freed handler.
void TKOVELServer::SetServiceHandler(TServiceHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  const TServiceHandler* p = nullptr;
  if (handler) p = &handlerStore_.emplace_back(std::move(handler));
  handler_.store(p, std::memory_order_release);
}

TServiceHandler TKOVELServer::ServiceHandler() const {
  const TServiceHandler* p = handler_.load(std::memory_order_acquire);
  return p ? *p : TServiceHandler();
}

void TKOVELServer::SetDocumentHandler(TDocumentHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  const TDocumentHandler* p = nullptr;
  if (handler) p = &docHandlerStore_.emplace_back(std::move(handler));
  docHandler_.store(p, std::memory_order_release);
}

void TKOVELServer::SetRefusalReport(TRefusalReport report) {
  std::lock_guard<std::mutex> lock(mu_);
  const TRefusalReport* p = nullptr;
  if (report) p = &refusalStore_.emplace_back(std::move(report));
  refusalReport_.store(p, std::memory_order_release);
}

void TKOVELServer::SetListenerReport(TListenerReport report) {
  std::lock_guard<std::mutex> lock(mu_);
  const TListenerReport* p = nullptr;
  if (report) p = &listenerReportStore_.emplace_back(std::move(report));
  listenerReport_.store(p, std::memory_order_release);
}

TDocumentHandler TKOVELServer::DocumentHandler() const {
  const TDocumentHandler* p = docHandler_.load(std::memory_order_acquire);
  return p ? *p : TDocumentHandler();
}

void TKOVELServer::SetAllowedNetworks(const std::string& list) {
  NetworkList parsed;
  parsed.text = list;
  bool any = false;
  std::string entry;
  auto take = [&] {
    if (entry.empty()) return;
    std::string lower = entry;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Network n{};
    if (lower == "any") {
      any = true;
    } else if (!ParseNetwork(entry, n.addr, n.mask)) {
      throw EKOVELError("bad allowed network \"" + entry + "\"");
    } else if (n.mask == 0) {
      any = true;
    } else {
      parsed.nets.push_back(n);
    }
    entry.clear();
  };
  for (char c : list) {
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      take();
    } else {
      entry.push_back(c);
    }
  }
  take();
  // An empty list would shut everyone out but this host: take it as a
  // slip and refuse it rather than guess.
  if (!any && parsed.nets.empty()) throw EKOVELError("empty allowed networks list");
  if (any) parsed.nets.clear();
  std::lock_guard<std::mutex> lock(mu_);
  networks_.store(&networkStore_.emplace_back(std::move(parsed)), std::memory_order_release);
}

std::string TKOVELServer::AllowedNetworks() const {
  const NetworkList* p = networks_.load(std::memory_order_acquire);
  return p ? p->text : "any";
}

// ---------------------------------------------------------------------------
// Connection threads. There is no accept thread: each idle connection
// thread waits in an epoll set of its own that holds the shared listening
// socket as an exclusive event, accepts the connection it is woken for and
// serves it: no hand-off, no lock. The kernel wakes the first idle thread
// in the order the threads began to wait, so the same few, warm threads
// take the connections while they keep up and the others wait out the
// idle time and end (a plain accept() wakes the thread that has waited
// longest, so connections went round every thread, each one cold). Now
// and then two are woken for one connection; the one that finds none
// waits again. The thread that takes the last idle slot starts one more
// thread, so one is always accepting (also past MaxConnections, to
// refuse).
//
// So a thread holds two descriptors while it serves: its connection and
// its wait set, which the connection limits count (ConnectionCeiling).
// One wait set shared by every thread would save the second, but it
// hands the listening socket's event on one thread at a time (one-shot,
// armed again after each accept): a thread back from an exchange then
// sleeps while connections wait, and at 8 clients the server spent some
// 7% more CPU an exchange; a shared level-triggered set wakes threads for
// nothing and costs more, as does a set made afresh after each exchange.

bool TKOVELServer::SpawnWorker(std::string* Why) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_.load()) return false;
  ++threads_;
  try {
    platform::StartThread("a connection thread", [this] { WorkerLoop(); }).detach();
  } catch (const platform::EThreadRefused& e) {
    --threads_;
    if (Why != nullptr) *Why = e.Reason();
    return false;
  }
  return true;
}

void TKOVELServer::KeepOneAccepting() {
  if (accepting_.fetch_sub(1) > 2) return;
  lastShortMs_.store(CoarseNowMs(), std::memory_order_relaxed);
  if (accepting_.load() != 0 || threads_.load() > MaxConnections.load()) return;
  ++accepting_;
  if (std::string why; SpawnWorker(&why)) {
    shortOfThreads_.store(false, std::memory_order_relaxed);
  } else {
    --accepting_;
    // Connections wait for a thread to end its exchange, or for Tend.
    shortOfThreads_.store(true, std::memory_order_relaxed);
    Report(Notice::ThreadRefused, 0, why);
  }
}

void TKOVELServer::ApplyListenerTimeouts() {
  // Accepted connections take the listening socket's time-outs over (the
  // idle time to receive, the I/O time-out to send), so they start with
  // kernel time-outs that their waits can use as they are.
  auto apply = [this](int option, std::atomic<int>& applied, int ms) {
    ms = std::max(ms, 1);
    if (applied.load(std::memory_order_relaxed) == ms) return;
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(listenFd_, SOL_SOCKET, option, &tv, sizeof tv);
    applied.store(ms, std::memory_order_relaxed);
  };
  apply(SO_RCVTIMEO, listenIdleMs_, IdleThreadMs.load());
  apply(SO_SNDTIMEO, listenIoMs_, IOTimeoutMs.load());
}

bool TKOVELServer::RetireAfterExchange() {
  if (stopping_.load()) return true;
  // End when other threads accept and the pool has had spare threads
  // (more than one accepting) for the whole idle time.
  if (accepting_.load() >= 1 &&
      CoarseNowMs() - lastShortMs_.load(std::memory_order_relaxed) >= IdleThreadMs.load())
    return true;
  returns_.fetch_add(1, std::memory_order_relaxed);
  ++accepting_;
  return false;
}

bool TKOVELServer::RetireIdle() {
  // Never leave the listener without a thread that accepts.
  int a = accepting_.load();
  while (a > 1) {
    if (accepting_.compare_exchange_weak(a, a - 1)) return true;
  }
  return false;
}

int TKOVELServer::OpenWaitSet() const {
  // Never with the number a reserve gives up while it sheds a connection:
  // that reserve would be gone until this thread ends.
  const int ep = TDescriptorReserve::OpenBeside([] { return ::epoll_create1(EPOLL_CLOEXEC); });
  if (ep < 0) return -1;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd_, &ev) != 0) {
    ::close(ep);
    return -1;
  }
  return ep;
}

int TKOVELServer::WaitForConnection(int waitSet) const {
  const int ms = std::max(IdleThreadMs.load(), 1);
  if (waitSet >= 0) {
    epoll_event ev{};
    return ::epoll_wait(waitSet, &ev, 1, ms);
  }
  pollfd p{listenFd_, POLLIN, 0};
  return ::poll(&p, 1, ms);
}

int TKOVELServer::AcceptOne(sockaddr_in& peer) {
  const TDescriptorReserve::TAccepted a = reserve_.Accept(listenFd_);
  if (a.Shed) Report(Notice::NoDescriptor, a.ShedPeer, TDescriptorReserve::Why(a.Error));
  // -1 after EAGAIN: another thread woken for the same connection took
  // it, or it was gone before it was taken.
  peer = a.Peer;
  return a.Fd;
}

void TKOVELServer::WorkerLoop() {
  // Without a wait set of its own (out of descriptors) the thread waits
  // with poll(), which every connection wakes: slower, but it serves.
  const int waitSet = OpenWaitSet();
  for (;;) {
    if (stopping_.load()) break;
    if (const int ready = WaitForConnection(waitSet); ready <= 0) {
      if (stopping_.load()) break;
      if (ready == 0 && RetireIdle()) break;  // no connection for the idle time
      continue;
    }
    if (stopping_.load()) break;
    ApplyListenerTimeouts();
    sockaddr_in peer{};
    const int fd = AcceptOne(peer);
    if (fd < 0) continue;
    KeepOneAccepting();
    Serve(fd, peer.sin_addr.s_addr);
    if (RetireAfterExchange()) break;
  }
  if (waitSet >= 0) ::close(waitSet);
  std::lock_guard<std::mutex> lock(mu_);
  // The last touch of the listener: Destroy may go on once it sees this.
  if (--threads_ == 0) threadsCv_.notify_all();
}

void TKOVELServer::Tend() {
  std::unique_lock<std::mutex> guard(destroyMu_, std::try_to_lock);
  if (!guard.owns_lock() || listenFd_ < 0 || stopping_.load()) return;
  // A thread that came back from an exchange since the last call serves
  // what waits in turn: the exchanges are short ones.
  const std::uint64_t returns = returns_.load(std::memory_order_relaxed);
  const bool cameBack = returns != tendReturns_;
  tendReturns_ = returns;
  if (shortOfThreads_.load(std::memory_order_relaxed) && accepting_.load() == 0) {
    ++accepting_;
    std::string why;
    if (SpawnWorker(&why)) {
      shortOfThreads_.store(false, std::memory_order_relaxed);
      queueWaited_ = false;
    } else {
      --accepting_;
      Report(Notice::ThreadRefused, 0, why);
      // Still no thread, none came back from an exchange for a whole
      // period, and connections have waited since the last call: they are
      // closed now rather than left behind the slow exchanges that run. A
      // queue first seen now may be a connection that came as an exchange
      // was ending, and its thread takes it; a thread that turns to
      // accepting meanwhile takes the next one itself.
      pollfd p{listenFd_, POLLIN, 0};
      const bool waiting = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
      const bool waitedBefore = std::exchange(queueWaited_, waiting);
      while (!cameBack && waiting && waitedBefore && accepting_.load() == 0 && !stopping_.load()) {
        const TDescriptorReserve::TAccepted a = reserve_.Accept(listenFd_);
        if (a.Fd >= 0) {
          ::close(a.Fd);
        } else if (!a.Shed) {
          break;
        }
        Report(Notice::NoThread, a.Fd >= 0 ? a.Peer.sin_addr.s_addr : a.ShedPeer);
        queueWaited_ = false;
      }
    }
  } else {
    queueWaited_ = false;
  }
  reserve_.Refill();
  ReportOverdue();
}

// ---------------------------------------------------------------------------
// Reports.

void TKOVELServer::Tell(const std::string& text) const {
  const TListenerReport* report = listenerReport_.load(std::memory_order_acquire);
  if (report == nullptr || text.empty()) return;
  try {
    (*report)(text);
  } catch (...) {
  }
}

void TKOVELServer::Report(Notice kind, std::uint32_t peerAddr, const std::string& detail) {
  Tell(notices_[static_cast<int>(kind)].Due(peerAddr, detail));
}

void TKOVELServer::ReportOverdue() {
  for (TConnectionNotice& notice : notices_) Tell(notice.Overdue());
}

void TKOVELServer::Serve(int fd, std::uint32_t peerAddr) {
  // Whether the peer is this host: known addresses first, else asked of
  // the connection, once and only when a limit needs the answer.
  int local = KnownOwn(peerAddr) ? 1 : -1;
  auto probe = [&] {
    if (local < 0) {
      local = FromThisHost(fd, peerAddr) ? 1 : 0;
      if (local == 1) LearnOwn(peerAddr);
    }
    return local == 1;
  };
  // Small enough to be held by the gate's function without an allocation.
  auto fromThisHost = [&probe] { return probe(); };
  if (!Allowed(peerAddr) && !fromThisHost()) {
    ::close(fd);  // refused without a word
    return;
  }
  TGateTicket ticket =
      gate_.Admit(fd, TGatePeer{peerAddr, local == 1, fromThisHost},
                  TGateLimits{MaxConnections.load(), MaxConnectionsPerPeer.load(),
                              ReservedLocalConnections.load(), SharedConnections.load(std::memory_order_relaxed)});
  if (!ticket) {
    ::close(fd);  // refused without a word
    return;
  }
  try {
    TKOVELServerThread exchange(*this, ticket, DottedAddress(peerAddr));
    exchange.ClientExecute(listenIdleMs_.load(std::memory_order_relaxed),
                           listenIoMs_.load(std::memory_order_relaxed));
  } catch (...) {
    // Any unexpected failure ends the exchange; the ticket closes the
    // connection.
  }
}

bool TKOVELServer::KnownOwn(std::uint32_t addr) const {
  for (const auto& a : own_) {
    const std::uint32_t v = a.load(std::memory_order_relaxed);
    if (v == addr) return true;
    if (v == 0) return false;
  }
  return false;
}

void TKOVELServer::LearnOwn(std::uint32_t addr) {
  if (addr == 0) return;
  for (auto& a : own_) {
    std::uint32_t v = 0;
    if (a.compare_exchange_strong(v, addr) || v == addr) return;
  }
}

bool TKOVELServer::Allowed(std::uint32_t peerAddr) const {
  const NetworkList* nets = networks_.load(std::memory_order_acquire);
  if (!nets || nets->nets.empty()) return true;
  const std::uint32_t host = ntohl(peerAddr);
  for (const Network& n : nets->nets) {
    if ((host & n.mask) == n.addr) return true;
  }
  return false;
}

void TKOVELServer::Destroy() {
  std::lock_guard<std::mutex> guard(destroyMu_);
  if (listenFd_ < 0) return;
  stopping_.store(true);
  // Wakes every thread waiting for a connection: the socket then reads
  // as hung up, and they see the stop.
  ::shutdown(listenFd_, SHUT_RDWR);
  // Connections that wait for a command line or for a request's bytes end
  // now. A request already taken is carried out and answered, as long as
  // that takes no more than the I/O time-out; then its connection is shut
  // down too.
  gate_.Stop();
  std::unique_lock<std::mutex> lock(mu_);
  const std::chrono::milliseconds grace(std::max(IOTimeoutMs.load(), 1));
  if (!threadsCv_.wait_for(lock, grace, [&] { return threads_.load() == 0; })) {
    lock.unlock();
    gate_.CutAnswering();
    lock.lock();
  }
  threadsCv_.wait(lock, [&] { return threads_.load() == 0; });
  lock.unlock();
  ::close(listenFd_);
  listenFd_ = -1;
}

}  // namespace kovel
