/*
 * Thins out repeated events into occasional log lines: Due counts an event and Overdue later
 * collects those left unreported, both asking the same pacer for a count, where 0 means no line.
 * The latest peer and detail are kept under the mutex so that Overdue can name them.
 */
#include "kovel/ConnectionNotice.h"

#include <utility>

#include "kovel/ConnectionGate.h"

namespace kovel {

TConnectionNotice::TConnectionNotice(std::string What, std::string Why, std::chrono::milliseconds Period)
    : FWhat(std::move(What)), FWhy(std::move(Why)), FWithPeer(true), FPacer(Period) {}

TConnectionNotice::TConnectionNotice(std::string What, std::chrono::milliseconds Period)
    : FWhat(std::move(What)), FWithPeer(false), FPacer(Period) {}

std::string TConnectionNotice::Due(std::uint32_t Peer, const std::string& Detail) {
  const std::string peer = FWithPeer ? DottedAddress(Peer) : std::string();
  {
    // Stored before the pacer is asked, so an event that gets no line of its own still leaves its
    // peer and detail for Overdue.
    std::lock_guard<std::mutex> lock(FMutex);
    FLastPeer = peer;
    FLastDetail = Detail;
  }
  const int count = FPacer.Due();
  if (count == 0) return "";
  std::string text = FWithPeer ? "connection from " + peer + " " + FWhat + ": " + FWhy : FWhat;
  if (!Detail.empty()) text += " (" + Detail + ")";
  if (count > 1) text += " (" + std::to_string(count) + " since the last report)";
  return text;
}

std::string TConnectionNotice::Overdue(bool Now) {
  const int count = FPacer.Overdue(Now);
  if (count == 0) return "";
  std::string peer, detail;
  {
    // Copied out under the lock, since Due may replace both strings from another thread.
    std::lock_guard<std::mutex> lock(FMutex);
    peer = FLastPeer;
    detail = FLastDetail;
  }
  if (!FWithPeer) {
    return FWhat + " " + std::to_string(count) + (count == 1 ? " more time" : " more times") +
           " since the last report" + (detail.empty() ? "" : " (" + detail + ")");
  }
  return std::to_string(count) + (count == 1 ? " more connection " : " more connections ") + FWhat +
         " since the last report (" + FWhy + (detail.empty() ? "" : "; " + detail) + "), the last from " + peer;
}

}  // namespace kovel
