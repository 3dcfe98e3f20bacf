// Reports that may come in floods (refused connections, noise on a line):
// the first is made at once, then at most one each period, and the one
// made carries how many came since the last.
#pragma once

#include <chrono>
#include <mutex>
#include <utility>

namespace kovel {

class TReportPacer {
 public:
  // Period 0: every report is made.
  explicit TReportPacer(std::chrono::milliseconds Period = std::chrono::seconds(1)) : FPeriod(Period) {}

  // Counts one; when a report is due now, the number counted since the
  // last report made (this one included), else 0.
  int Due() {
    std::lock_guard<std::mutex> lk(FMutex);
    ++FCount;
    const auto now = std::chrono::steady_clock::now();
    if (FPeriod.count() > 0 && FMade && now - FLast < FPeriod) return 0;
    FMade = true;
    FLast = now;
    return std::exchange(FCount, 0);
  }

  // Counts nothing; when reports were left out and a period has passed
  // since the last one made (or Now), their number (and a report counts
  // as made now), else 0. For the owner's timer, so that the end of a
  // flood is told without waiting for the next report, and for its stop.
  int Overdue(bool Now = false) {
    std::lock_guard<std::mutex> lk(FMutex);
    const auto now = std::chrono::steady_clock::now();
    if (FCount == 0 || (!Now && now - FLast < FPeriod)) return 0;
    FLast = now;
    return std::exchange(FCount, 0);
  }

 private:
  std::chrono::milliseconds FPeriod;
  std::mutex FMutex;
  bool FMade = false;
  std::chrono::steady_clock::time_point FLast;
  int FCount = 0;
};

}  // namespace kovel
