#include "kovel/ConnectionNotice.h"

#include <utility>

#include "kovel/ConnectionGate.h"

namespace kovel {

TConnectionNotice::TConnectionNotice(std::string Reason, bool WithPeer, std::chrono::milliseconds Period)
    : FReason(std::move(Reason)), FWithPeer(WithPeer), FPacer(Period) {}

std::string TConnectionNotice::Due(std::uint32_t Peer, const std::string& Detail) {
  const std::string peer = FWithPeer ? DottedAddress(Peer) : std::string();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FLastPeer = peer;
    FLastDetail = Detail;
  }
  const int count = FPacer.Due();
  if (count == 0) return "";
  std::string text = FWithPeer ? "connection from " + peer + " " + FReason : FReason;
  if (!Detail.empty()) text += " (" + Detail + ")";
  if (count > 1) text += " (" + std::to_string(count) + " since the last report)";
  return text;
}

std::string TConnectionNotice::Overdue(bool Now) {
  const int count = FPacer.Overdue(Now);
  if (count == 0) return "";
  std::string peer, detail;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    peer = FLastPeer;
    detail = FLastDetail;
  }
  std::string text = FWithPeer ? std::to_string(count) + (count == 1 ? " more connection " : " more connections ") +
                                     FReason + ", the last from " + peer
                               : FReason + " " + std::to_string(count) + (count == 1 ? " more time" : " more times");
  if (!detail.empty()) text += " (" + detail + ")";
  return text + " since the last report";
}

}  // namespace kovel
