// The TDCP request commands of a radio service, over its TDCP exchange
// (TdcpExchange.h) and its own in-process commands FindSerialNumberByName,
// FindDevice and TransmitData:
//
//   RequestTDCPCommand   one exchange (or a send alone with no_result="yes"
//                        or to the broadcast address)
//   SafeTDCPCommand      RequestTDCPCommand with bounded retries (max_retry,
//                        0 to 20), under the service's TDCP lock with
//                        exclusive="yes"; the retries end when the script
//                        run that asked is killed
//   DistantTDCPCommand   a command relayed through a router and up to two
//                        further devices ("tx," and "rp," relay commands)
#pragma once

#include <functional>
#include <string>

#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "Castra/radio/TdcpExchange.h"

namespace castra {
class TModuleHost;
}

namespace castra::devices {

struct TTdcpService {
  std::string Class;  // the service's request class ("XBEE")
  TModuleHost* Host = nullptr;
  TTdcpExchange* Exchange = nullptr;
  // Runs Work holding the service's TDCP lock; raises the lock's failure.
  std::function<void(const std::function<void()>& Work)> Exclusive;
  // A log line under the service's module name.
  std::function<void(const std::string& Text)> Log;
};

inline constexpr const char* kBroadcastSerial = "000000000000FFFF";
// The most retries SafeTDCPCommand makes, whatever max_retry asks.
inline constexpr int kMaxTdcpRetry = 20;

void TdcpRequestCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply);
void TdcpSafeCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply);
// Writes Fail itself when the closing clear command fails (the results
// already written stay); raises for every other failure.
void TdcpDistantCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply);

}  // namespace castra::devices
