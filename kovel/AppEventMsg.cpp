// The event log sender over a plain UDP socket.

#include "kovel/AppEventMsg.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kovel/Calendar.h"
#include "kovel/EventLog.h"
#include "kovel/Identifiers.h"
#include "platform/text/Cp932.h"

namespace kovel {

namespace {

constexpr std::size_t kLineMax = 2000;  // bytes of one datagram
constexpr std::size_t kTextMax = 200;   // a text this long or longer is cut
constexpr std::size_t kTextKeep = 197;  // bytes kept before "..."

bool IsCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The longest prefix of CP932 text s of at most max bytes that does not
// end in the first byte of a two-byte character.
std::size_t Cp932Cut(std::string_view s, std::size_t max) {
  std::size_t i = 0;
  while (i < s.size()) {
    const bool pair = IsCp932Lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
    const std::size_t step = pair ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

std::string Stat(int err) { return " stat = " + std::to_string(err); }

}  // namespace

TAppEventMsg::TAppEventMsg(int PortNumber, std::string TargetHost)
    : SndPortNumber(PortNumber), SndTargetAddress(std::move(TargetHost)) {
  // The message numbers come from the library's generator, seeded once
  // from the clock when first used.
}

TAppEventMsg::~TAppEventMsg() {
  if (EventMsgSock >= 0) close(EventMsgSock);
}

void TAppEventMsg::StartupWinSock() { ErrorStat = 0; }

void TAppEventMsg::FinishWinSock() {}

void TAppEventMsg::EnableSender() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(SndPortNumber));
  if (inet_pton(AF_INET, SndTargetAddress.c_str(), &addr.sin_addr) != 1)
    throw EAppEventMsg("Invalid target address. " + SndTargetAddress);

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw EAppEventMsg("Create Socket failed." + Stat(errno));
  const int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    const int err = errno;
    close(sock);
    throw EAppEventMsg("SetSockOpt call failed." + Stat(err));
  }

  std::unique_lock lk(sockLock_);
  if (EventMsgSock >= 0) close(EventMsgSock);
  EventMsgSock = sock;
  ServerAddr = addr;
}

void TAppEventMsg::DisableSender() {
  std::unique_lock lk(sockLock_);
  if (EventMsgSock < 0) return;
  const int sock = EventMsgSock;
  EventMsgSock = -1;
  if (close(sock) != 0) throw EAppEventMsg("CloseSocket call failed." + Stat(errno));
}

std::string TAppEventMsg::GetLocalHostName() {
  char buf[256] = {};
  if (gethostname(buf, 125) != 0) throw EAppEventMsg("GetHostName failed." + Stat(errno));
  return buf;
}

void TAppEventMsg::LogMsg(std::string_view MessageText, std::string_view ModuleName, int Level,
                          int Action) {
  // Local time, whatever the locale says.
  const std::string stamp = NowText("yyyy/mm/dd hh.nn.ss");
  const unsigned number = XmtRandom(99999);
  const std::string host = platform::Utf8ToCp932Shown(GetLocalHostName());

  // The log service writes one line per datagram: a line end or another
  // control character in a text from outside must not forge a second one.
  // A character CP932 lacks is shown by its code ("<U+20AC>").
  std::string text = platform::Utf8ToCp932Shown(EventLogPrintable(MessageText));
  if (text.size() >= kTextMax) {
    // Never split a two-byte character: the cut may keep one byte less.
    text.resize(Cp932Cut(text, kTextKeep));
    text += "...";
  }

  std::string head = stamp + ':' + std::to_string(number) + ':' + host + ':';
  std::string tail = ':' + std::to_string(Level) + ':' + std::to_string(Action) + ':' + text;
  std::string module = platform::Utf8ToCp932Shown(EventLogPrintable(ModuleName));
  // Only an absurdly long module name can pass the datagram's size; it is
  // shortened so that the line keeps all its fields.
  const std::size_t fixed = head.size() + tail.size();
  if (fixed + module.size() > kLineMax)
    module.resize(fixed < kLineMax ? Cp932Cut(module, kLineMax - fixed) : 0);
  std::string line = head + module + tail;
  if (line.size() > kLineMax) line.resize(kLineMax);

  std::shared_lock lk(sockLock_);
  const ssize_t n = sendto(EventMsgSock, line.data(), line.size(), 0,
                           reinterpret_cast<const sockaddr*>(&ServerAddr), sizeof ServerAddr);
  if (n < 0) throw EAppEventMsg("SendTo failed." + Stat(errno));
}

}  // namespace kovel
