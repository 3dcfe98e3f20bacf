// TConnectionNotice: one kind of trouble a listener reports about the
// connections it takes ("closed at once", because "no descriptor was free
// to take it"), as whole lines of text for the owner's log. A flood cannot
// flood the log: the first line comes at once, then at most one each
// period, carrying the number since the last line; Overdue, for the
// owner's timer, tells the number a flood left out once it has ended.
//   "connection from 10.0.0.5 closed at once: no descriptor was free to take it (Too many open files) (12 since the last report)"
//   "12 more connections closed at once since the last report (no descriptor was free to take it), the last from 10.0.0.5"
// A notice without a peer ("no connection thread could be made") reads
//   "no connection thread could be made (Resource temporarily unavailable) (3 since the last report)"
//   "no connection thread could be made 3 more times since the last report (Resource temporarily unavailable)"
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "kovel/ReportPacer.h"

namespace kovel {

class TConnectionNotice {
 public:
  // What befell the connection ("closed at once") and Why ("all
  // connections are taken"); a notice about the listener alone (no
  // peer) has its whole text in What and no Why.
  TConnectionNotice(std::string What, std::string Why,
                    std::chrono::milliseconds Period = std::chrono::seconds(1));
  explicit TConnectionNotice(std::string What, std::chrono::milliseconds Period = std::chrono::seconds(1));

  // Counts one, from Peer (IPv4, network order) for Detail (a system
  // error's text, or ""); the line to log now, or "" when none is due.
  std::string Due(std::uint32_t Peer, const std::string& Detail = "");
  // The line of those left out, once a period has passed since the last
  // line (or at once when Now); "" when there is none.
  std::string Overdue(bool Now = false);

 private:
  std::string FWhat;
  std::string FWhy;
  bool FWithPeer;
  TReportPacer FPacer;
  std::mutex FMutex;  // the last peer and detail
  std::string FLastPeer;
  std::string FLastDetail;
};

}  // namespace kovel
