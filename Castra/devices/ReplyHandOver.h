// The reply hand-over between a request handler that asks a device and the
// receive thread that gets the device's answer, through the server-wide
// global parameters (SESSION):
//
//   handler                                 receive thread
//   set the wait key to "1"
//   write the question to the device
//   wait in slices, re-reading the          a frame comes: when its wait key
//   wait key after every wake and slice     is set, store the frame under the
//                                           reply key, delete the wait key,
//                                           and wake the waiters
//   wait key gone: read and delete the
//   reply key
//
// Serial string, SysEx and TWE queries and the radio modules' TDCP commands
// all use it. Beyond the bare exchange:
// - Queries of one wait key (one port, kind and answer byte) take turns:
//   two of them at once would share one key, and one would get the other's
//   answer or none.
// - No wake-up is lost: the waiter reads the key after noting the wake
//   count and sleeps only while the count stands, so an answer that comes
//   at any moment ends the wait at once. Wakes for other ports or keys do
//   not shorten the wait: the slices are measured in time.
// - A waiter can be told the device is gone (Aborted), and then stops at
//   once instead of waiting out its slices.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Castra/core/GlobalParams.h"

namespace castra::devices {

// The global parameters as the hand-over uses them (plain texts); the
// device modules get them from their host (TModuleHost::GlobalParams).
using TGlobalParams = castra::TGlobalParams;

// The wake-ups of one named event: a count of pulses that waiters compare.
// A pulse also sets the process's named event of that name, for anyone
// waiting on it by name.
class TReplySignal {
 public:
  static std::uint64_t Count(const std::string& EventName);
  static void Pulse(const std::string& EventName);
  // Waits until the count differs from Seen or Until passes; true when it
  // differs.
  static bool WaitPulse(const std::string& EventName, std::uint64_t Seen,
                        std::chrono::steady_clock::time_point Until);
};

struct TReplyWait {
  std::string WaitKey;
  std::string ReplyKey;
  std::string EventName;
  int Slices = 5;
  int SliceMs = 1000;
  // How long a query waits for its turn behind others of the same wait key;
  // below 0: three times its own wait.
  int TurnWaitMs = -1;
};

enum class TReplyOutcome { Answered, TimedOut, Aborted };

struct TReplyResult {
  TReplyOutcome Outcome = TReplyOutcome::TimedOut;
  std::string Reply;  // the reply key's value when answered
};

// The waiting side. Send writes the question (its failure raises through,
// leaving the wait key set); AfterSlice runs after every slice that did not
// end the wait, the last one included (a TWE query writes again there);
// Aborted is asked at every wake. Raises "<wait key>: another query is still
// waiting for its reply" when its turn does not come in time, and whatever
// the global parameters raise.
TReplyResult AwaitReply(TGlobalParams& Store, const TReplyWait& Wait, const std::function<void()>& Send,
                        const std::function<void(int Slice)>& AfterSlice = {},
                        const std::function<bool()>& Aborted = {});

// The receiving side: when WaitKey is set, stores Value under ReplyKey and
// deletes WaitKey. True when it did. Wake the waiters afterwards
// (TReplySignal::Pulse), whether or not a key was set.
bool HandOverReply(TGlobalParams& Store, const std::string& WaitKey, const std::string& ReplyKey,
                   const std::string& Value);

}  // namespace castra::devices
