// TUserDelayedWrites: what USER keeps of its delayed writes besides the
// database. A write marked transaction="delay" leaves its transaction open
// on a pooled session; the record of its change (mode, UID, day folder,
// pending file) is kept here by the pool's ticket of the reservation that
// made it -- the reply's UsedDB, which names that write alone -- and
// DelayCommit or DelayRollback finish exactly that change. A write the
// pool's time-out check rolled back is never finished: its record goes,
// and its pending file goes on the clean-up thread here, never on the
// timers' loop.
//
//   writes.Record(change);               // the write, still on its session
//   auto held = writes.On(ticket);       // a finisher reads what it finishes
//   writes.Take(ticket);                 // ...and drops it once done
//   writes.TimedOut(ticket);             // the pool's time-out callback
//
// So a record is only ever taken by the finish or the time-out of the
// write that made it, whichever write holds its session since.
//
// The clean-up of one write is the owner's step (TCleanUpStep: in the
// user's turn, the pending file that write left goes). A step that fails
// is tried again after a pause that doubles from 0.5 s up to 30 s, until
// it is done; a put-off is logged at its first, second, fourth, eighth...
// try. At most kMaxWaiting clean-ups wait at once: past that a write's
// pending file stays where it is (the user's next write replaces it, and
// nothing reads it meanwhile) and a warning names it. Stop does what is
// left once, after the thread has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Castra/data/PoolTickets.h"
#include "kovel/FileMark.h"

namespace castra {

// What a delayed write left open on a session: the kind of change and the
// record it concerns, as the write recorded them.
struct TUserDelayedChange {
  std::string Mode;    // "Create", "Update", "Delete", "DBOnly"
  std::string UID;
  std::string Folder;  // the record's day folder ("" for DBOnly)
  TPoolTicket Ticket = 0;  // the pool's ticket of the reservation that holds it
  // The pending file the write left (TUserRecordFiles::PendingMark); a
  // mark of no file when it left none.
  kovel::TFileMark Pending{};
  // The data file the write's document was made from (a mark of no file
  // for a record made anew): only that one is replaced. None for a write
  // that makes no document.
  std::optional<kovel::TFileMark> Data{};
};

class TUserDelayedWrites {
 public:
  // The clean-up of one write that will never be finished, waiting at most
  // TurnWaitMs for its user's turn; raises when it cannot be done now.
  using TCleanUpStep = std::function<void(const TUserDelayedChange& Change, long long TurnWaitMs)>;
  // One line of the owner's log.
  using TLog = std::function<void(const std::string& Line)>;

  // How many clean-ups may wait at once.
  static constexpr std::size_t kMaxWaiting = 1024;

  TUserDelayedWrites(TCleanUpStep Step, TLog Log);
  // Ends the clean-up thread; what waits stays undone.
  ~TUserDelayedWrites();
  TUserDelayedWrites(const TUserDelayedWrites&) = delete;
  TUserDelayedWrites& operator=(const TUserDelayedWrites&) = delete;

  // Starts the clean-up thread afresh: a run not stopped is stopped first
  // (Stop), and nothing of it stays. Raises platform::EThreadRefused when
  // the thread cannot be made.
  void Start();
  // For a stop, once no request runs and the pool is gone: ends the
  // thread, hands the pending files of the writes still recorded (rolled
  // back with their connections) to the clean-up, and does every clean-up
  // left, once; what fails is logged and stays.
  void Stop();

  // Records Change, made by the reservation Change.Ticket, which still
  // holds its session.
  void Record(const TUserDelayedChange& Change);
  // The record of the write of reservation Ticket, if any.
  std::optional<TUserDelayedChange> On(TPoolTicket Ticket);
  // Takes away the record of reservation Ticket and gives it back; none
  // when there is none (finished, or timed out, already).
  std::optional<TUserDelayedChange> Take(TPoolTicket Ticket);
  // The pool's time-out check rolled back the write of reservation Ticket.
  // For the main loop, which must not wait: the record goes, and its
  // pending file is handed to the clean-up thread.
  void TimedOut(TPoolTicket Ticket);

 private:
  struct TCleanUp {
    TUserDelayedChange Change;
    int Tries = 0;
    std::chrono::steady_clock::time_point Due;
  };

  // Hands the pending file of a write that will never be finished to the
  // clean-up thread, or logs that it stays.
  void Queue(const TUserDelayedChange& Change);
  // Puts Job into FWaiting by its Due, after those due no later; under
  // FCleanUpLock.
  void Place(TCleanUp Job);
  void Loop();
  // Ends the thread; what it left stays queued.
  void EndThread();

  TCleanUpStep FStep;
  TLog FLog;

  // The records by ticket.
  std::mutex FRecordLock;
  std::map<TPoolTicket, TUserDelayedChange> FRecords;

  // The clean-ups waiting, the earliest due first.
  std::mutex FCleanUpLock;
  std::condition_variable FWake;
  std::deque<TCleanUp> FWaiting;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace castra
