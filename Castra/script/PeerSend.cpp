/*
 * Sends text to TCP and UDP peers, reads answers that end in a delimiter, and matches host names
 * against a configured list. A TCP client connects in its constructor, after which its send
 * methods encode the text, write it and report the outcome as a code, though text that cannot be
 * encoded may still throw. The UDP function takes bytes that are already encoded and reports
 * failure by exception. Waits look at the kill flag of the script run on the current thread, so
 * the calls belong on the thread of that run.
 */
#include "Castra/script/PeerSend.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <thread>

#include "Castra/script/LuaSessionPool.h"
#include "Castra/core/ScriptText.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra::script {

namespace {

// Sleeps Ms in short slices; false when the script run on this thread was
// killed meanwhile.
bool PatientSleep(long long Ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < until) {
    if (ScriptRunKilled()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Slices of at most 50 ms let a kill end a long wait early.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
  // A wait of 0 or less skips the loop, but a kill is still reported.
  return !ScriptRunKilled();
}

// Waits up to Ms for Fd to become readable, in slices that look at the
// kill of the run on this thread. 1 readable, 0 time-out, -1 killed.
int WaitReadable(int Fd, long long Ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    if (ScriptRunKilled()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return 0;
    pollfd p{Fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    // A hang-up or socket error also makes poll return above 0; the recv that follows then reports
    // it.
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return 0;
  }
}

// CR comes before LF when both are set; with neither the result is empty, which SendAndReceive
// refuses.
std::string Delimiter(bool CR, bool LF) {
  std::string d;
  if (CR) d += '\r';
  if (LF) d += '\n';
  return d;
}

}  // namespace

// False means an unknown encoding name, compared case-sensitively. Text that cannot be turned into
// sjis throws EPeerTextError instead.
bool EncodePeerText(const std::string& Text, const std::string& Encoding, std::string& Bytes) {
  if (Encoding == "sjis") {
    if (std::string why = platform::Utf8ToCp932OrWhy(Text, Bytes, "Data"); !why.empty()) {
      throw EPeerTextError(why);
    }
  } else if (Encoding == "utf8") {
    Bytes = WellFormedText(Text);
  } else if (Encoding == "ucs2") {
    Bytes = UCS2Encode(Text);
  } else {
    return false;
  }
  return true;
}

// Any name other than sjis and ucs2 is read as UTF-8.
std::string DecodePeerText(const std::string& Bytes, const std::string& Encoding) {
  if (Encoding == "sjis") return platform::Cp932ToUtf8(Bytes);
  if (Encoding == "ucs2") return WellFormedText(UCS2Decode(Bytes));
  return WellFormedText(Bytes);
}

// Leaves either an open socket or an exception. A kill during a pause ends the attempts early, and
// no pause follows the last one.
TMySocketStreamClient::TMySocketStreamClient(int PortNo, const std::string& HostName) {
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    ClientSock = kovel::TKOVELSocket::Connect(HostName, PortNo, kConnectTimeoutMs);
    if (ClientSock.IsOpen()) break;
    if (attempt < kOpenAttempts && !PatientSleep(kOpenPauseMs)) break;
  }
  if (!ClientSock.IsOpen()) throw EMySocketStreamError("could not open socket(client)");
  ClientSock.SetIOTimeout(kIOTimeoutMs);
}

int TMySocketStreamClient::SendTCPData(const std::string& Data, const std::string& Encoding, bool CR,
                                       bool LF, bool LeadingLen, int WaitMs) {
  if (!ClientSock.IsOpen()) return kSendNotOpen;
  std::string body;
  if (!EncodePeerText(Data, Encoding, body)) return kSendBadEncoding;
  body += Delimiter(CR, LF);
  std::string message;
  if (LeadingLen) {
    // The length counts the encoded bytes with the delimiter, but not its own four. A body of 300
    // bytes is preceded by 00 00 01 2C.
    uint32_t n = static_cast<uint32_t>(body.size());
    message += static_cast<char>((n >> 24) & 0xFF);
    message += static_cast<char>((n >> 16) & 0xFF);
    message += static_cast<char>((n >> 8) & 0xFF);
    message += static_cast<char>(n & 0xFF);
  }
  message += body;
  if (!message.empty() && !ClientSock.WriteAll(message)) return kSendWriteFailed;
  // The data is already written here, so a kill only shortens the wait and the result is still
  // kSendDone.
  PatientSleep(WaitMs);
  return kSendDone;
}

int TMySocketStreamClient::SendAndReceive(const std::string& Data, const std::string& Encoding,
                                          std::string& Answer, bool CR, bool LF) {
  Answer.clear();
  if (!ClientSock.IsOpen()) return kSendNotOpen;
  std::string body;
  if (!EncodePeerText(Data, Encoding, body)) return kSendBadEncoding;
  const std::string delimiter = Delimiter(CR, LF);
  // Checked before anything is written: without a delimiter the end of the answer could not be
  // recognised.
  if (delimiter.empty()) return kSendNoDelimiter;
  body += delimiter;
  if (!ClientSock.WriteAll(body)) return kSendWriteFailed;

  // Bounds the answer as a whole. The time-out of a single wait starts anew with each piece, so a
  // peer sending byte by byte would never reach it.
  const auto deadline = std::chrono::steady_clock::now() + AnswerDeadline;
  int ready = WaitReadable(ClientSock.Fd(), kIOTimeoutMs);
  if (ready < 0) return kSendReadFailed;
  // Silence before the first byte has its own code; silence later on counts as a failed read.
  if (ready == 0) return kSendNoAnswer;
  std::string buffer;
  char piece[kPieceBytes];
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return kSendDeadline;
    if (WaitReadable(ClientSock.Fd(), kIOTimeoutMs) != 1) return kSendReadFailed;
    ssize_t n = recv(ClientSock.Fd(), piece, sizeof piece, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // 0 means the peer closed before the delimiter came. The partial text is dropped and Answer
    // stays empty.
    if (n <= 0) return kSendReadFailed;
    // Search the new bytes together with the end of what came before, in
    // case the delimiter was split between two reads.
    size_t from = buffer.size() >= delimiter.size() ? buffer.size() - (delimiter.size() - 1) : 0;
    // The start was taken before this append. With CR LF and 10 bytes held, the search starts at
    // index 9, so a CR there and an LF at 10 are found.
    buffer.append(piece, static_cast<size_t>(n));
    size_t at = buffer.find(delimiter, from);
    if (at != std::string::npos) {
      Answer = DecodePeerText(buffer.substr(0, at), Encoding);
      return kSendDone;
    }
    // Tested after the search, so an answer whose delimiter came with this piece is still
    // accepted.
    if (buffer.size() > MaxAnswerBytes) return kSendAnswerTooLong;
  }
}

// Tries the resolved addresses, IPv4 or IPv6, in turn until one takes the whole datagram. Success
// means the system accepted it, not that the peer got it.
void SendUDPDatagram(const std::string& Host, int Port, const std::string& Bytes) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(Port);
  int rc = getaddrinfo(Host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) throw std::runtime_error("could not resolve host, " + Host);
  std::string reason = "no address";
  bool sent = false;
  for (addrinfo* a = res; a != nullptr && !sent; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    ssize_t n = sendto(fd, Bytes.data(), Bytes.size(), 0, a->ai_addr, a->ai_addrlen);
    if (n == static_cast<ssize_t>(Bytes.size())) {
      sent = true;
    } else {
      reason = n < 0 ? std::strerror(errno) : "short send";
    }
    close(fd);
  }
  // Freed before the throw below, so the address list is released on failure too.
  freeaddrinfo(res);
  if (!sent) throw std::runtime_error("could not send datagram, " + reason);
}

// Splits at commas, semicolons, blanks and control characters, dropping empty items. Only an item
// that is exactly "*" admits every host; "*.lan" is kept as a literal name.
TPeerHostList::TPeerHostList(const std::string& Setting) {
  std::string item;
  auto flush = [&] {
    if (item.empty()) return;
    if (item == "*") {
      FAny = true;
    } else {
      FHosts.push_back(item);
    }
    item.clear();
  };
  for (char c : Setting) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and would count as
    // separators.
    if (c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ') {
      flush();
    } else {
      item += c;
    }
  }
  // The last item has no separator after it.
  flush();
}

// Compares names as written, ignoring ASCII case and resolving nothing, so a host's name and its
// address need separate items. An empty list allows no host.
bool TPeerHostList::Allows(const std::string& Host) const {
  if (FAny) return true;
  for (const std::string& h : FHosts) {
    // The sizes must match first, or the item "lan" would also admit "lan2".
    if (h.size() == Host.size() && strncasecmp(h.c_str(), Host.c_str(), h.size()) == 0) return true;
  }
  return false;
}

}  // namespace castra::script
