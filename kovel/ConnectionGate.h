// TConnectionGate: the admission of a listener's connections. Every
// accepted socket passes the gate before it is served; the gate
//  - counts the connections open at once against MaxConnections, of which
//    ReservedLocalConnections only this host may take;
//  - counts each peer address's connections against MaxConnectionsPerPeer
//    (connections of this host are not counted);
//  - takes a place in the budget all the listeners of the process share
//    (TConnectionBudget), when it is given one;
//  - keeps the set of open sockets, so that Stop can end them: a stop
//    refuses every new connection and shuts down the open ones, whatever
//    they wait for, except those whose request is being answered
//    (TGateTicket::Answering), which CutAnswering shuts down in their
//    turn; WaitEmpty returns once the last one has gone;
//  - reports refusals through the owner's function, at most one report a
//    period with the number refused since the last one, so a flood of
//    peers cannot flood the log.
// The limits are handed to each admission, so a listener whose limits are
// settings that change while it runs applies the values of the moment.
//
// Admission takes no lock shared by all connections: the counts of peers
// and the open sockets live in stripes of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kovel/ConnectionBudget.h"
#include "kovel/PeerCounts.h"
#include "kovel/ReportPacer.h"

namespace kovel {

// Why a connection was not let in: the listener's own limits (AllTaken,
// PeerFull) or those of the budget all listeners share (BudgetFull,
// BudgetPeerFull).
enum class TGateRefusal { None, Stopping, AllTaken, PeerFull, BudgetFull, BudgetPeerFull };

// The reason as a report says it ("all connections are taken", ...).
const char* GateRefusalText(TGateRefusal why);

// An IPv4 address (network order) as dotted text.
std::string DottedAddress(std::uint32_t addr);

// The limits one admission is held to.
struct TGateLimits {
  int MaxConnections = 0;            // connections open at once
  int MaxConnectionsPerPeer = 0;     // from one address; 0 for no limit
  int ReservedLocalConnections = 0;  // of MaxConnections, kept for this host
  // The budget shared with the process's other listeners; none when null.
  // It must outlive every ticket that took a place in it.
  TConnectionBudget* Shared = nullptr;
};

// The peer of an accepted connection.
struct TGatePeer {
  std::uint32_t Address = 0;  // IPv4, network order
  // Known to be this host.
  bool KnownLocal = false;
  // Asks whether the peer is this host, when a limit needs the answer and
  // KnownLocal is not set; empty: the peer is never this host.
  std::function<bool()> IsLocal;
};

// One refusal report.
struct TGateRefusalReport {
  std::uint32_t Address = 0;  // the peer last refused, network order
  TGateRefusal Why = TGateRefusal::None;
  int RefusedSinceLast = 0;   // refusals since the last report, this one included
};

class TConnectionGate;

// A connection let in, or a refusal (false). It holds its slot and owns
// its socket: when it goes, the socket is closed and the slot given back.
// Move only; belongs to the thread that serves the connection.
class TGateTicket {
 public:
  TGateTicket() = default;
  TGateTicket(TGateTicket&& other) noexcept { *this = std::move(other); }
  TGateTicket& operator=(TGateTicket&& other) noexcept;
  ~TGateTicket() { Release(); }

  explicit operator bool() const { return gate_ != nullptr; }
  TGateRefusal Refusal() const { return why_; }
  int Socket() const { return fd_; }

  // Takes the socket off the gate's set without closing it, for an owner
  // that closes it right after; a stop no longer reaches it.
  void ForgetSocket();
  // The connection has handed over a whole request, which is now carried
  // out and answered: Stop leaves its socket open for the answer, only
  // CutAnswering shuts it down. False when the gate stops already.
  bool Answering();
  // Closes the socket (if the ticket still owns it) and gives the slot
  // back; the ticket is then empty.
  void Release();

 private:
  friend class TConnectionGate;
  TConnectionGate* gate_ = nullptr;
  int fd_ = -1;
  std::uint32_t address_ = 0;
  bool counted_ = false;  // counted against its peer's limit
  TConnectionBudget* budget_ = nullptr;  // holds a place in it
  TGateRefusal why_ = TGateRefusal::None;
};

class TConnectionGate {
 public:
  using TReport = std::function<void(const TGateRefusalReport&)>;

  // Report gets the refusals, at most one call each ReportPeriod (0: one
  // call for each refusal); empty: they are not reported.
  explicit TConnectionGate(TReport Report = {},
                           std::chrono::milliseconds ReportPeriod = std::chrono::seconds(1));
  TConnectionGate(const TConnectionGate&) = delete;
  TConnectionGate& operator=(const TConnectionGate&) = delete;

  // Lets the connection on socket fd in, or refuses it: then the ticket is
  // false, the refusal is reported and the caller still owns fd (it may
  // answer before it closes).
  TGateTicket Admit(int fd, const TGatePeer& peer, const TGateLimits& limits);

  // Refuses every admission from now on and shuts down the open sockets,
  // but those that are answering a request.
  void Stop();
  // Shuts down the sockets Stop left to their answers. Call after Stop.
  void CutAnswering();
  // Waits until no ticket is left. Call after Stop.
  void WaitEmpty();

  // Connections let in and not yet released.
  int Live() const { return live_.load(); }

 private:
  friend class TGateTicket;

  struct SocketStripe {
    std::mutex mu;
    std::vector<int> open;
    std::vector<int> answering;  // open too, left alone by Stop
  };

  TGateTicket Refuse(std::uint32_t address, TGateRefusal why);
  bool MarkAnswering(int fd);
  void Unregister(int fd, bool close);
  void Leave();

  TReport report_;
  TReportPacer pacer_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_{0};
  TPeerCounts peers_;
  SocketStripe sockets_[TPeerCounts::kStripes];

  std::mutex mu_;  // the wait for the last ticket
  std::condition_variable empty_;
};

}  // namespace kovel
