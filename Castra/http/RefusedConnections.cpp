/*
 * Sends each refused connection a fixed 503 and keeps its socket open a short while without ever
 * blocking. Answer queues the socket with a deadline; around each poll the caller uses AddWaits
 * and WaitMs first and Tend afterwards. Every entry gets the same FKeep, so the queue stays in
 * deadline order and its front is the next to expire.
 */
#include "Castra/http/RefusedConnections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace castra::http {

namespace {

// Drops what the peer has sent; false once it has closed (or failed).
bool DropInput(int Fd) {
  char buf[16384];
  // At most 16 reads of 16 KiB, 256 KiB a call, so a peer that keeps sending cannot hold the
  // caller here.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

}  // namespace

void TRefusedConnections::Clear() {
  for (const TKept& k : FKept) ::close(k.Fd);
  FKept.clear();
}

void TRefusedConnections::Answer(int Fd) {
  static const char k503[] =
      "HTTP/1.1 503 Service Unavailable\r\nServer: WebProxyForCastra\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\nContent-Length: 23\r\n\r\n503 Service Unavailable";
  const bool open = DropInput(Fd);
  [[maybe_unused]] ssize_t n = ::send(Fd, k503, sizeof k503 - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(Fd, SHUT_WR);
  if (!open || FMaxKept == 0) {
    ::close(Fd);
    return;
  }
  if (FKept.size() >= FMaxKept) {
    ::close(FKept.front().Fd);
    FKept.pop_front();
  }
  FKept.push_back({Fd, Clock::now() + FKeep});
}

void TRefusedConnections::AddWaits(std::vector<pollfd>& Waits) const {
  for (const TKept& k : FKept) Waits.push_back({k.Fd, POLLIN, 0});
}

int TRefusedConnections::WaitMs() const {
  if (FKept.empty()) return -1;
  // Rounded up: 0.4 ms left gives 1, where 0 would make the poll return at once, over and over,
  // until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(FKept.front().Until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, FKeep.count()));
}

void TRefusedConnections::Tend(const pollfd* Ready, std::size_t Count) {
  const auto now = Clock::now();
  std::deque<TKept> kept;
  for (std::size_t i = 0; i < FKept.size(); ++i) {
    const TKept& k = FKept[i];
    // An Answer since AddWaits may have dropped the front and shifted the indices; a socket whose
    // descriptor does not match is checked for its deadline alone.
    const bool woken = i < Count && Ready[i].fd == k.Fd && Ready[i].revents != 0;
    if (now >= k.Until || (woken && !DropInput(k.Fd))) {
      ::close(k.Fd);
    } else {
      kept.push_back(k);
    }
  }
  FKept.swap(kept);
}

}  // namespace castra::http
