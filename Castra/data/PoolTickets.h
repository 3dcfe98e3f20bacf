// TPoolTickets: the numbers a session pool gives its reservations. Every
// reservation of a session gets the next ticket; the reply of the request
// that made it carries the ticket as its UsedDB, and a DelayCommit or
// DelayRollback names a delayed write by it. A session is found from the
// ticket it holds now, so a finish whose write has ended -- committed,
// rolled back, or taken away by the time-out check -- names nothing, even
// when another write holds the same session by then.
//
// A ticket is a whole number from 1 to 2^31 - 1 (0 is never given, nor any
// negative number; -1 stays the UsedDB of a request that reserved
// nothing). The counter behind it is a count of milliseconds, 64 bits
// wide, and the ticket is that count modulo 2^31 - 1, plus 1:
//
// - A pool's counter starts at the wall clock's milliseconds since
//   1970 when the pool is made, and moves on by one for each reservation.
//   Within one pool's life two reservations share a ticket only when
//   2^31 - 1 reservations (about 24.8 days at a thousand a second) lie
//   between them.
// - A pool made later in the same process under the same name (a module
//   stopped and started again) starts past the last ticket of the one
//   before, whatever the clock says: a restart within the same
//   millisecond, or after a burst of reservations, meets none of them.
// - A pool of a new process (the server restarted) knows nothing of the
//   run before; it starts from the clock. Its tickets differ from every
//   ticket of that run as long as that run gave fewer tickets than
//   milliseconds passed between its pool's start and the new start (on
//   average under a thousand reservations a second since its start; a
//   burst is made up by the quiet time after it), the wall clock was not
//   set back meanwhile, and the older ticket is younger than 2^31 - 1
//   milliseconds (about 24.8 days): the count comes round to the same
//   ticket after that.
//
// Not thread-safe: the pool calls Next under its list mutex.
#pragma once

#include <cstdint>
#include <string>

namespace castra {

// A reservation's ticket, the UsedDB of the request that made it.
using TPoolTicket = std::int32_t;

class TPoolTickets {
 public:
  // How many tickets there are: 1 .. kSpan.
  static constexpr std::uint64_t kSpan = 0x7fffffffULL;

  // The counter of pool Name, started at ClockMs (milliseconds since
  // 1970) or past the last ticket a pool of that name gave in this
  // process, whichever is later.
  explicit TPoolTickets(std::string Name, std::uint64_t ClockMs = NowMs());
  // Leaves the counter's place for the next pool of the name.
  ~TPoolTickets();
  TPoolTickets(const TPoolTickets&) = delete;
  TPoolTickets& operator=(const TPoolTickets&) = delete;

  // The next reservation's ticket.
  TPoolTicket Next();

  // The ticket of count Position.
  static TPoolTicket Of(std::uint64_t Position) { return static_cast<TPoolTicket>(Position % kSpan + 1); }
  // The wall clock's milliseconds since 1970.
  static std::uint64_t NowMs();

 private:
  std::string FName;
  std::uint64_t FPosition;  // the count of the next ticket
};

}  // namespace castra
