// TRefusedConnections: the connections the HTTP listener refuses (past a
// connection limit), answered 503 at once and then closed. What the peer
// had sent is dropped first and its write side shut; the socket is then
// kept a moment (up to a second, at most MaxKept of them), and what the
// peer still sends is dropped, so the close does not reset the connection
// under the answer before the peer has read it. The accept loop waits on
// the kept sockets beside the listening one (AddWaits, WaitMs) and hands
// what it woke for back (Tend); nothing here ever waits, so a flood of
// refusals never holds the listener up, and a flood past MaxKept closes
// the oldest at once.
//
// One thread (the accept loop) uses it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace castra::http {

class TRefusedConnections {
 public:
  explicit TRefusedConnections(std::size_t MaxKept = 16,
                               std::chrono::milliseconds Keep = std::chrono::seconds(1))
      : FMaxKept(MaxKept), FKeep(Keep) {}
  ~TRefusedConnections() { Clear(); }
  TRefusedConnections(const TRefusedConnections&) = delete;
  TRefusedConnections& operator=(const TRefusedConnections&) = delete;

  // Answers 503 on Fd, whose ownership it takes, and closes it when the
  // peer has read the answer or its moment is over.
  void Answer(int Fd);
  // Appends a wait for input on each kept socket, in the order Tend reads
  // them back.
  void AddWaits(std::vector<pollfd>& Waits) const;
  // Milliseconds until the first kept socket's moment is over; -1 when
  // none is kept.
  int WaitMs() const;
  // After the wait: Ready are the waits AddWaits appended (Count of them);
  // drops what arrived, and closes the sockets whose peers closed or whose
  // moment is over.
  void Tend(const pollfd* Ready, std::size_t Count);
  // Closes every kept socket at once.
  void Clear();
  // Sockets kept at the moment.
  std::size_t Kept() const { return FKept.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct TKept {
    int Fd;
    Clock::time_point Until;
  };

  std::size_t FMaxKept;
  std::chrono::milliseconds FKeep;
  std::deque<TKept> FKept;  // oldest first
};

}  // namespace castra::http
