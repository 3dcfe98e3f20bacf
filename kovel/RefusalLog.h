// TRefusalLog: the event log lines of requests a door of the server
// refuses (text no document can carry, a document that does not load), so
// that an operator can tell why a client's requests fail. Each line names
// the peer's address and the reason. A flood of bad requests cannot flood
// the log: the first refusal is logged at once, then at most one a period
// (TReportPacer); the next line logged says how many were left out before
// it, and Flush, which the owner calls on a timer, says it once a flood has
// ended.
//
// The lines are warnings of the owner's operation:
//   "<Operation>:*WARNING* request from 10.0.0.5 refused: <reason>"
//   "<Operation>:*WARNING* request from 10.0.0.5 refused with E6: <reason>
//    (12 more refusals not logged before this one)" ("1 more refusal")
//   "<Operation>:*WARNING* 12 more refusals not logged, the last from 10.0.0.5"
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "kovel/ReportPacer.h"

namespace kovel {

class TRefusalLog {
 public:
  using TWrite = std::function<void(const std::string& Line)>;

  // Write gets each line (the owner logs it under its module's name).
  TRefusalLog(std::string Operation, TWrite Write,
              std::chrono::milliseconds Period = std::chrono::seconds(1));
  TRefusalLog(const TRefusalLog&) = delete;
  TRefusalLog& operator=(const TRefusalLog&) = delete;

  // One refusal of what Peer (its address) sent, for Reason; Answer is the
  // code the peer was answered with, when the door has one ("E6").
  void Refused(const std::string& Peer, const std::string& Reason, const std::string& Answer = "");
  // Logs the refusals left out when a period has passed since the last
  // line, or at once when Final (the door closes). Safe from any thread.
  void Flush(bool Final = false);

 private:
  std::string FOperation;
  TWrite FWrite;
  TReportPacer FPacer;
  std::mutex FMutex;  // the last peer
  std::string FLastPeer;
};

}  // namespace kovel
