/*
 * Pairs a query with its answer through two global parameters, a wait key and a reply key.
 * AwaitReply takes the key's turn, sets the wait key, sends, then sleeps on a pulse count between
 * looks at the key. HandOverReply stores the answer and removes the wait key, after which the
 * receiver calls Pulse. Counts and turns are process-wide, each behind its own mutex.
 */
#include "Castra/devices/ReplyHandOver.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kovel/NamedLocks.h"

namespace castra::devices {

namespace {

// The pulse counts, one per event name (a handful of fixed names).
struct TSignals {
  std::mutex M;
  std::condition_variable Cv;
  std::map<std::string, std::uint64_t> Counts;
};
TSignals& Signals() {
  static TSignals s;
  return s;
}

// The turns of the queries of one wait key. An entry lives while some
// query holds or waits for it, so keys from requests leave nothing behind.
struct TTurns {
  std::mutex M;
  std::condition_variable Cv;
  struct TEntry {
    bool Held = false;
    // Holder and waiters together. With one holding and one waiting it is 2; the holder's leaving
    // makes it 1, so the entry stays for the waiter.
    int Users = 0;
  };
  std::map<std::string, TEntry> Keys;
};
TTurns& Turns() {
  static TTurns t;
  return t;
}

std::string UpperKey(std::string Key) {
  for (char& c : Key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Key;
}

class TTurn {
 public:
  // Upper case makes "com1" and "COM1" share one turn. Users is raised before the wait, which
  // keeps the entry from being erased while this query sleeps.
  TTurn(const std::string& WaitKey, int WaitMs) : FKey(UpperKey(WaitKey)) {
    TTurns& t = Turns();
    std::unique_lock<std::mutex> lk(t.M);
    auto& e = t.Keys[FKey];
    e.Users++;
    bool mine = t.Cv.wait_for(lk, std::chrono::milliseconds(WaitMs), [&] { return !t.Keys[FKey].Held; });
    if (!mine) {
      Leave(lk);
      throw std::runtime_error(WaitKey + ": another query is still waiting for its reply");
    }
    t.Keys[FKey].Held = true;
  }
  ~TTurn() {
    TTurns& t = Turns();
    std::unique_lock<std::mutex> lk(t.M);
    t.Keys[FKey].Held = false;
    Leave(lk);
  }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

 private:
  // Call with the mutex held, as the lock parameter shows. All keys share one condition variable,
  // so every waiter is woken and checks its own key.
  void Leave(std::unique_lock<std::mutex>&) {
    TTurns& t = Turns();
    auto it = t.Keys.find(FKey);
    if (--it->second.Users == 0) t.Keys.erase(it);
    t.Cv.notify_all();
  }
  std::string FKey;
};

}  // namespace

std::uint64_t TReplySignal::Count(const std::string& EventName) {
  TSignals& s = Signals();
  std::lock_guard<std::mutex> lk(s.M);
  return s.Counts[EventName];
}

void TReplySignal::Pulse(const std::string& EventName) {
  TSignals& s = Signals();
  {
    std::lock_guard<std::mutex> lk(s.M);
    s.Counts[EventName]++;
  }
  // The count is raised before this, so a waiter that has not yet gone to sleep sees the change in
  // its predicate.
  s.Cv.notify_all();
  try {
    kovel::XmtSetEvent(EventName);
  } catch (const std::exception&) {
    // Nobody waits on it by name: nothing is lost.
  }
}

bool TReplySignal::WaitPulse(const std::string& EventName, std::uint64_t Seen,
                             std::chrono::steady_clock::time_point Until) {
  TSignals& s = Signals();
  std::unique_lock<std::mutex> lk(s.M);
  return s.Cv.wait_until(lk, Until, [&] { return s.Counts[EventName] != Seen; });
}

TReplyResult AwaitReply(TGlobalParams& Store, const TReplyWait& Wait, const std::function<void()>& Send,
                        const std::function<void(int Slice)>& AfterSlice,
                        const std::function<bool()>& Aborted) {
  const int ownWait = Wait.Slices * Wait.SliceMs;
  // Held until return or exception. With 5 slices of 1000 ms, a negative TurnWaitMs gives 15000
  // ms.
  TTurn turn(Wait.WaitKey, Wait.TurnWaitMs >= 0 ? Wait.TurnWaitMs : 3 * ownWait);
  // Must come before Send: an answer can arrive while Send still runs, and HandOverReply discards
  // it when no wait key is set.
  Store.Set(Wait.WaitKey, "1");
  Send();
  TReplyResult result;
  auto answered = [&] {
    result.Outcome = TReplyOutcome::Answered;
    result.Reply = Store.Get(Wait.ReplyKey, true);
    return result;
  };
  const auto start = std::chrono::steady_clock::now();
  for (int slice = 0; slice < Wait.Slices; slice++) {
    // Slice ends are counted from the start, so 1000 ms slices end at 1000, 2000 and so on,
    // however many pulses for other keys arrive between.
    const auto sliceEnd = start + std::chrono::milliseconds(static_cast<long long>(slice + 1) * Wait.SliceMs);
    for (;;) {
      // Read before the key: a pulse after this point makes WaitPulse return at once. Reversed, a
      // hand-over between the two reads would go unnoticed until the slice ended.
      const std::uint64_t seen = TReplySignal::Count(Wait.EventName);
      if (Store.Get(Wait.WaitKey, false).empty()) return answered();
      if (Aborted && Aborted()) {
        result.Outcome = TReplyOutcome::Aborted;
        return result;
      }
      if (!TReplySignal::WaitPulse(Wait.EventName, seen, sliceEnd)) break;
    }
    // One more look after the time is up, so an answer that came at the very end is not followed
    // by AfterSlice.
    if (Store.Get(Wait.WaitKey, false).empty()) return answered();
    if (AfterSlice) AfterSlice(slice);
  }
  return result;
}

bool HandOverReply(TGlobalParams& Store, const std::string& WaitKey, const std::string& ReplyKey,
                   const std::string& Value) {
  if (Store.Get(WaitKey, false).empty()) return false;
  // The reply goes in first, because the waiter takes a missing wait key as the sign that the
  // reply can be read.
  Store.Set(ReplyKey, Value);
  Store.Delete(WaitKey);
  return true;
}

}  // namespace castra::devices
