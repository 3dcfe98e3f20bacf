/*
 * Turns refused requests into warning lines, with a pacer deciding which are written. Refused
 * notes the peer and asks the pacer for a count; 0 writes nothing. Flush reports what was left
 * out, using the last peer noted.
 */
#include "kovel/RefusalLog.h"

#include <utility>

namespace kovel {

namespace {

std::string MoreNotLogged(int Count) {
  return std::to_string(Count) + (Count == 1 ? " more refusal not logged" : " more refusals not logged");
}

}  // namespace

TRefusalLog::TRefusalLog(std::string Operation, TWrite Write, std::chrono::milliseconds Period)
    : FOperation(std::move(Operation)), FWrite(std::move(Write)), FPacer(Period) {}

void TRefusalLog::Refused(const std::string& Peer, const std::string& Reason, const std::string& Answer) {
  {
    std::lock_guard<std::mutex> lk(FMutex);
    FLastPeer = Peer;
  }
  const int count = FPacer.Due();
  if (count == 0 || !FWrite) return;
  std::string line = FOperation + ":*WARNING* request from " + Peer + " refused";
  line += Answer.empty() ? ": " : " with " + Answer + ": ";
  line += Reason;
  // The count includes this refusal: 13 gives "12 more refusals not logged before this one".
  if (count > 1) line += " (" + MoreNotLogged(count - 1) + " before this one)";
  FWrite(line);
}

void TRefusalLog::Flush(bool Final) {
  const int count = FPacer.Overdue(Final);
  if (count == 0 || !FWrite) return;
  std::string peer;
  {
    // Copied under the lock, so that FWrite runs without holding it.
    std::lock_guard<std::mutex> lk(FMutex);
    peer = FLastPeer;
  }
  FWrite(FOperation + ":*WARNING* " + MoreNotLogged(count) + ", the last from " + peer);
}

}  // namespace kovel
