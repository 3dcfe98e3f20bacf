#include "kovel/KOVELServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include <pugixml.hpp>

#include "kovel/KOVELError.h"
#include "kovel/KOVELSocket.h"
#include "kovel/KOVELWire.h"
#include "kovel/PathGuard.h"
#include "kovel/XmlLines.h"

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

}  // namespace

// One accepted connection and its one exchange.
class TKOVELServerThread {
 public:
  TKOVELServerThread(TKOVELServer& server, int fd) : server_(server), sock_(fd) {}
  ~TKOVELServerThread() { sock_.Release(); }  // the listener closes the descriptor

  void ClientExecute();

 private:
  bool Accepted(const Command& cmd) const {
    if (cmd.plain && server_.CryptMessageOnly.load()) return false;
    if (cmd.upload && !server_.AllowFileUpload.load()) return false;
    return true;
  }

  void MessageExchange(const Command& cmd, const std::string& line);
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
  bool Answer(std::string_view text) { return sock_.SendLine(text); }
  // A control line of the peer, after waiting for it to arrive.
  bool ReadAnswer(std::string& answer) {
    return sock_.WaitReadable(server_.DataWaitMs.load()) && sock_.ReadLine(256, answer);
  }
  // The peer's two-byte answer of the downloads ("OK" or "NG").
  bool ReadTwoBytes(std::string& answer) {
    return sock_.WaitReadable(server_.DataWaitMs.load()) && sock_.ReadExact(answer, 2);
  }

  TKOVELServer& server_;
  TKOVELSocket sock_;
  std::string peer_;
};

void TKOVELServerThread::ClientExecute() {
  sock_.SetIOTimeout(server_.IOTimeoutMs.load());
  peer_ = sock_.PeerAddress();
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

void TKOVELServerThread::MessageExchange(const Command& cmd, const std::string& line) {
  const bool utf8 = cmd.kind == Kind::MessageUTF8;
  TDocumentHandler docHandler = server_.DocumentHandler();
  TServiceHandler handler = docHandler ? TServiceHandler() : server_.ServiceHandler();
  if (!docHandler && !handler) {
    Answer("E1");
    return;
  }
  std::int32_t count = 0;
  if (!ParseCount(Tail(line, 4), count)) {
    Answer("E2");
    return;
  }
  if (!PayloadFits(count)) return;  // cannot buffer it: close without answer
  std::string received;
  try {
    received.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    Answer("E3");
    return;
  }
  if (!Answer("OK")) return;
  if (!sock_.ReadExact(received, static_cast<std::size_t>(count))) return;

  std::string plain;
  if (!TransportDecrypt(cmd.cipher, received, plain)) {
    Answer("E8");
    return;
  }
  pugi::xml_document request;
  try {
    LoadBytes(request, plain);
    if (!request.document_element()) {
      Answer("E5");
      return;
    }
    if (utf8) SetDocumentEncoding(request, "Shift_JIS");
  } catch (...) {
    Answer("E6");
    return;
  }

  std::string replyPlain;
  try {
    pugi::xml_document reply;
    if (docHandler) {
      docHandler(this, request, reply, peer_);
    } else {
      Lines input = SaveLines(request);
      Lines output;
      handler(this, input, output, peer_);
      if (!output.empty()) LoadLines(reply, output);
    }
    if (reply.document_element()) {
      if (utf8) SetDocumentEncoding(reply, "utf-8");
      replyPlain = SaveBytes(reply);
    }
  } catch (...) {
    Answer("E7");
    return;
  }

  std::string wire;
  if (!TransportEncrypt(cmd.cipher, replyPlain, wire) ||
      wire.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    Answer("E9");
    return;
  }
  if (!Answer("OK:" + std::to_string(wire.size()))) return;
  if (wire.empty()) return;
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
  if (!Answer("OK")) return;
  std::string received, plain;
  if (!sock_.ReadExact(received, static_cast<std::size_t>(count))) return;
  if (!TransportDecrypt(cmd.cipher, received, plain)) return;
  received = std::string();
  if (!file.Replace(plain) || !file.Close()) return;
  Answer("OK");
}

void TKOVELServerThread::Download(const Command& cmd, const std::string& line) {
  TGuardedPath path;
  TKOVELFile file;
  std::string content;
  if (!CheckPath(line, path) || !OpenChecked(path, TGuardedOpen::Read, file) ||
      !ReadFileBytes(file, content, kMaxDownload)) {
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
    if (!file.Read(plain, n) || plain.size() != n) {
      Answer("E2");
      return;
    }
    remaining -= n;
    if (!TransportEncrypt(cmd.cipher, plain, wire)) {
      Answer("E3");
      return;
    }
    if (!Answer((last ? "FN:" : "CN:") + std::to_string(wire.size()))) return;
    std::string answer;
    if (!ReadTwoBytes(answer) || answer == "NG") return;
    if (!sock_.WriteAll(wire)) return;
    if (cmd.cipher == TransportCipher::BlowFish) {
      int pause = server_.ChunkPauseMs.load();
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
    if (!Answer("OK")) return;
    std::string received, plain;
    if (!sock_.ReadExact(received, static_cast<std::size_t>(count))) return;
    if (!TransportDecrypt(cmd.cipher, received, plain)) return;
    if (!file.Write(plain) || (last && !file.Close())) {
      Answer("E2");
      return;
    }
    if (!Answer("OK") || last) return;
  }
}

// ---------------------------------------------------------------------------

TKOVELServer::TKOVELServer(int PortNo, const std::string& BindAddress) {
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
  if (listenFd_ >= 0) {
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listenFd_, SOMAXCONN) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
      wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    err = errno;
  }
  if (wakeFd_ < 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    throw EKOVELError("could not listen on port " + std::to_string(PortNo) + ": " +
                      std::strerror(err));
  }
  acceptThread_ = std::thread(&TKOVELServer::AcceptLoop, this);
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

void TKOVELServer::SetServiceHandler(TServiceHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

TServiceHandler TKOVELServer::ServiceHandler() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

void TKOVELServer::SetDocumentHandler(TDocumentHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  docHandler_ = std::move(handler);
}

TDocumentHandler TKOVELServer::DocumentHandler() const {
  std::lock_guard<std::mutex> lock(mu_);
  return docHandler_;
}

void TKOVELServer::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

void TKOVELServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (stopping_.load()) break;
    ReapExited();
    if (!(p[0].revents & POLLIN)) continue;

    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: let the pending connection wait a
      // little instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Dispatch(fd);
  }
}

void TKOVELServer::Dispatch(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (live_.load() >= MaxConnections.load()) {
    ::close(fd);  // over the cap: refused without a word
    return;
  }
  for (Worker& w : workers_) {
    if (w.idle) {
      w.idle = false;
      w.fd = fd;
      ++live_;
      w.cv.notify_one();
      return;
    }
  }
  workers_.emplace_back();
  Worker* w = &workers_.back();
  w->fd = fd;
  ++live_;
  try {
    w->thread = std::thread(&TKOVELServer::WorkerLoop, this, w);
  } catch (...) {
    ::close(fd);
    --live_;
    workers_.pop_back();
  }
}

void TKOVELServer::WorkerLoop(Worker* w) {
  std::unique_lock<std::mutex> lock(mu_);
  while (w->fd >= 0) {
    const int fd = w->fd;
    lock.unlock();
    try {
      TKOVELServerThread exchange(*this, fd);
      exchange.ClientExecute();
    } catch (...) {
      // Any unexpected failure ends the exchange; the connection closes below.
    }
    lock.lock();
    // Closed under the lock, so that Destroy never shuts down a descriptor
    // number that has been reused.
    ::close(w->fd);
    w->fd = -1;
    --live_;
    if (stopping_.load()) break;
    w->idle = true;
    w->cv.wait_for(lock, std::chrono::milliseconds(IdleThreadMs.load()),
                   [&] { return w->fd >= 0 || stopping_.load(); });
    w->idle = false;  // no connection came (or the listener stops)
  }
  w->exited = true;
  lock.unlock();
  Wake();
}

void TKOVELServer::ReapExited() {
  std::list<Worker> exited;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->exited) exited.splice(exited.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& w : exited)
    if (w.thread.joinable()) w.thread.join();
}

void TKOVELServer::Destroy() {
  std::lock_guard<std::mutex> guard(destroyMu_);
  if (listenFd_ < 0) return;
  stopping_.store(true);
  Wake();
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;

  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Worker& w : workers_) {
      if (w.fd >= 0) ::shutdown(w.fd, SHUT_RDWR);
      w.cv.notify_one();
    }
    all.splice(all.end(), workers_);
  }
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
}

}  // namespace kovel
