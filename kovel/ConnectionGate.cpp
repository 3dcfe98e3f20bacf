#include "kovel/ConnectionGate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kovel {

const char* GateRefusalText(TGateRefusal why) {
  switch (why) {
    case TGateRefusal::Stopping:
      return "the server stops";
    case TGateRefusal::AllTaken:
      return "all connections are taken";
    case TGateRefusal::PeerFull:
      return "the peer holds its most connections";
    case TGateRefusal::BudgetFull:
      return "the listeners together hold all the connections the server allows";
    case TGateRefusal::BudgetPeerFull:
      return "the peer holds its share of all the listeners' connections";
    case TGateRefusal::None:
      break;
  }
  return "";
}

std::string DottedAddress(std::uint32_t addr) {
  // Written here rather than by inet_ntop, which formats through
  // snprintf: every connection names its peer.
  const auto* b = reinterpret_cast<const unsigned char*>(&addr);
  char text[INET_ADDRSTRLEN];
  char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = '.';
    const unsigned v = b[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  }
  return std::string(text, p);
}

// ---------------------------------------------------------------------------

TGateTicket& TGateTicket::operator=(TGateTicket&& other) noexcept {
  if (this != &other) {
    Release();
    gate_ = other.gate_;
    fd_ = other.fd_;
    address_ = other.address_;
    counted_ = other.counted_;
    budget_ = other.budget_;
    why_ = other.why_;
    other.gate_ = nullptr;
    other.fd_ = -1;
    other.counted_ = false;
    other.budget_ = nullptr;
  }
  return *this;
}

void TGateTicket::ForgetSocket() {
  if (gate_ && fd_ >= 0) gate_->Unregister(fd_, false);
  fd_ = -1;
}

bool TGateTicket::Answering() { return gate_ && fd_ >= 0 && gate_->MarkAnswering(fd_); }

void TGateTicket::Release() {
  if (!gate_) return;
  TConnectionGate* gate = gate_;
  gate_ = nullptr;
  if (fd_ >= 0) gate->Unregister(fd_, true);
  fd_ = -1;
  if (counted_) gate->peers_.Uncount(address_);
  counted_ = false;
  if (budget_ != nullptr) budget_->Give(address_);
  budget_ = nullptr;
  gate->Leave();  // the last touch of the gate
}

// ---------------------------------------------------------------------------

TConnectionGate::TConnectionGate(TReport Report, std::chrono::milliseconds ReportPeriod)
    : report_(std::move(Report)), pacer_(ReportPeriod) {}

TGateTicket TConnectionGate::Admit(int fd, const TGatePeer& peer, const TGateLimits& limits) {
  if (stopping_.load()) return Refuse(peer.Address, TGateRefusal::Stopping);
  // Whether the peer is this host, asked at most once.
  int local = peer.KnownLocal ? 1 : -1;
  auto isLocal = [&] {
    if (local < 0) local = peer.IsLocal && peer.IsLocal() ? 1 : 0;
    return local == 1;
  };

  const int live = live_.fetch_add(1) + 1;
  TGateTicket ticket;
  ticket.gate_ = this;  // from here on the ticket gives the slot back
  ticket.address_ = peer.Address;
  const int max = limits.MaxConnections;
  if (live > max || (live > max - limits.ReservedLocalConnections && !isLocal())) {
    ticket.Release();
    return Refuse(peer.Address, TGateRefusal::AllTaken);
  }
  if (limits.MaxConnectionsPerPeer > 0 && local != 1) {
    ticket.counted_ = peers_.TryCount(peer.Address, limits.MaxConnectionsPerPeer);
    // A connection of this host, not yet known as one, is let through.
    if (!ticket.counted_ && !isLocal()) {
      ticket.Release();
      return Refuse(peer.Address, TGateRefusal::PeerFull);
    }
  }
  if (limits.Shared != nullptr) {
    const TConnectionBudget::TTake took = limits.Shared->Take(peer.Address, isLocal);
    if (took != TConnectionBudget::TTake::Taken) {
      ticket.Release();
      return Refuse(peer.Address, took == TConnectionBudget::TTake::AllTaken ? TGateRefusal::BudgetFull
                                                                            : TGateRefusal::BudgetPeerFull);
    }
    ticket.budget_ = limits.Shared;
  }
  {
    SocketStripe& stripe = sockets_[TPeerCounts::StripeOf(static_cast<std::uint32_t>(fd))];
    std::lock_guard<std::mutex> lock(stripe.mu);
    // Stop sets stopping_ before it shuts the sockets down: either it sees
    // this socket, or this sees that it stops.
    if (!stopping_.load()) {
      stripe.open.push_back(fd);
      ticket.fd_ = fd;
    }
  }
  if (ticket.fd_ < 0) {
    ticket.Release();
    return Refuse(peer.Address, TGateRefusal::Stopping);
  }
  return ticket;
}

TGateTicket TConnectionGate::Refuse(std::uint32_t address, TGateRefusal why) {
  TGateTicket refused;
  refused.why_ = why;
  if (!report_) return refused;
  TGateRefusalReport r;
  r.RefusedSinceLast = pacer_.Due();
  if (r.RefusedSinceLast == 0) return refused;
  r.Address = address;
  r.Why = why;
  report_(r);
  return refused;
}

namespace {

// Takes fd out of a stripe's list; false when it was not there.
bool TakeOut(std::vector<int>& list, int fd) {
  auto it = std::find(list.begin(), list.end(), fd);
  if (it == list.end()) return false;
  *it = list.back();
  list.pop_back();
  return true;
}

}  // namespace

bool TConnectionGate::MarkAnswering(int fd) {
  SocketStripe& stripe = sockets_[TPeerCounts::StripeOf(static_cast<std::uint32_t>(fd))];
  std::lock_guard<std::mutex> lock(stripe.mu);
  // As in Admit: either Stop has not begun and will see it answering, or
  // it shuts the socket down (or has).
  if (stopping_.load() || !TakeOut(stripe.open, fd)) return false;
  stripe.answering.push_back(fd);
  return true;
}

void TConnectionGate::Unregister(int fd, bool close) {
  SocketStripe& stripe = sockets_[TPeerCounts::StripeOf(static_cast<std::uint32_t>(fd))];
  {
    std::lock_guard<std::mutex> lock(stripe.mu);
    if (!TakeOut(stripe.open, fd)) TakeOut(stripe.answering, fd);
  }
  // Closed once it is out of the set: Stop, which shuts down only what the
  // set holds, never reaches a descriptor number given to another socket
  // meanwhile, and a close (which sends the peer its end) holds up no
  // other connection's admission.
  if (close) ::close(fd);
}

void TConnectionGate::Leave() {
  if (!stopping_.load()) {
    live_.fetch_sub(1);
    return;
  }
  // Under the lock, so that WaitEmpty cannot see the count reach 0 and
  // let the gate go before this has finished with it.
  std::lock_guard<std::mutex> lock(mu_);
  if (live_.fetch_sub(1) == 1) empty_.notify_all();
}

void TConnectionGate::Stop() {
  stopping_.store(true);
  for (SocketStripe& stripe : sockets_) {
    std::lock_guard<std::mutex> lock(stripe.mu);
    for (int fd : stripe.open) ::shutdown(fd, SHUT_RDWR);
  }
}

void TConnectionGate::CutAnswering() {
  for (SocketStripe& stripe : sockets_) {
    std::lock_guard<std::mutex> lock(stripe.mu);
    for (int fd : stripe.answering) ::shutdown(fd, SHUT_RDWR);
  }
}

void TConnectionGate::WaitEmpty() {
  std::unique_lock<std::mutex> lock(mu_);
  // A ticket that left just before the stop was seen does not notify: the
  // count is looked at again now and then.
  while (live_.load() != 0) empty_.wait_for(lock, std::chrono::milliseconds(10));
}

}  // namespace kovel
