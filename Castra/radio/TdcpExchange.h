// TDCP: the comma-separated text commands remote radio devices understand,
// carried as the RF data of transmit requests and received packets.
//
//   request   "$$$nnnnn,<command>"  (a tag of five digits; or "$$$,<command>"
//             with every "$PREFIX$" replaced by the tag; or "$$$,<command>"
//             when no reply is awaited)
//   reply     "$$$..." fields; the first is the tag the device answers
//
// The reply reaches the waiting request through the server-wide global
// parameters (ReplyHandOver.h): the request sets "TDCP_STORE_REPLY_<tag>";
// the receive side stores "TDCP_<tag>_COUNT" and "TDCP_<tag>_<i>" and
// deletes the wait key; the request reads and deletes them. Beyond that:
// - a tag is never drawn while a request holds it, so no two requests
//   share a wait key;
// - a request that gives up deletes its wait key and any reply stored in
//   the meantime, in one step with the receive side's store, so nothing is
//   left behind in the global parameters.
// The radio services (XBEE, ZB) each have one exchange with their own event
// name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/devices/ReplyHandOver.h"

namespace castra::devices {

// The fields of a TDCP message (comma text: "," between fields, '"' quotes;
// blanks and control characters also end an unquoted field; the text ends at
// its first zero byte).
std::vector<std::string> SplitTdcpFields(std::string_view Text);

// True when RF data is a TDCP message (begins with "$$$").
inline bool IsTdcpMessage(std::string_view RFData) { return RFData.substr(0, 3) == "$$$"; }

class TTdcpExchange {
 public:
  TTdcpExchange(std::shared_ptr<TGlobalParams> Globals, std::string EventName);

  // The receive side, for a received message's fields: stores them when a
  // request waits for the tag in field 1, then wakes the waiters (when there
  // is at least one field). True when stored.
  bool HandOver(const std::vector<std::string>& Fields);

  struct TResult {
    bool Answered = false;
    std::string Tag;
    std::vector<std::string> Fields;  // the reply's fields, field 1 the tag
  };
  // The request side: draws a tag, sets its wait key, calls Send(tag) and
  // waits in Slices slices of SliceMs for the reply. A Send that raises
  // removes the wait key and passes the failure on. Not answered: the wait
  // key and anything stored are removed.
  TResult Request(const std::function<void(const std::string& Tag)>& Send, int Slices = 5, int SliceMs = 1000);

  // Tags held by requests now (for tests).
  static std::size_t LiveTags();

 private:
  void Clear(const std::string& Tag);

  std::shared_ptr<TGlobalParams> FGlobals;
  std::string FEventName;
  std::mutex FStoreMutex;  // the receive side's store against a request's clean-up
};

}  // namespace castra::devices
