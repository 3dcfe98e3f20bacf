// The named AT parameter commands of a radio service (every two-letter
// command and UserATCommand): the parameter table (ATParams.h) says which
// request element carries the value to write and which reply element gets
// the value read; the command goes to the service's own RequestATCommand
// (local module) or RequestRemoteATCommand (RemoteAddress given) with
// bounded retries 1500 ms apart, and the answer data is cut out of the
// answer frame:
//
//   1. RemoteAddress empty or 16 characters (4 too where the service
//      allows it), else "RemoteAddress format error"
//   2. "AT command(<c>) not found"; "remote only"; "write only"
//   3. the inner request; failed attempts beyond the service's maximum:
//      "ATCommand(<c>) failed, max retry count was exceeded" (or
//      "ATCommand(<c>) failed." with no retries allowed)
//   4. the reply: UserATCommand FrameData, CommandData and the inner List;
//      a command without a reply rule fails "AT command(<c>) failed"; the
//      service's special replies (node lists, samples); a write "Success"
//      alone; a read the read element with the value.
// A failure raises (the module's handler frame logs and answers it).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "Castra/radio/ATParams.h"
#include "Castra/core/ModuleHost.h"

namespace castra {
class TModuleHost;
}

namespace castra::devices {

// What a special reply is made from.
struct TATAnswer {
  const kovel::TSubReply& Inner;
  std::string Data;  // the answer data (hex)
  bool Remote = false;
  bool Written = false;  // a value was written
};

struct TNamedATService {
  std::string Class;  // the service's request class
  TModuleHost* Host = nullptr;
  const TATParam* Table = nullptr;
  std::size_t Count = 0;
  int MaxRetry = 2;
  std::function<void(const std::string&)> Log;
  bool ShortRemote = false;      // RemoteAddress may be a 4-digit 16-bit address
  bool UserPassesFlags = false;  // UserATCommand passes frame_log_dump, ignore_timeout, no_result on
  // Adds DestinationAddress64 and DestinationAddress16 for RemoteAddress.
  std::function<void(const std::string& Remote, kovel::TSubRequest& Call)> Destination;
  // Writes the reply of a TATRead::Special entry (Success included).
  std::function<void(const TATParam& P, const TATAnswer& Answer, TReplyWriter& Reply)> Special;
};

void RunNamedATCommand(const TNamedATService& S, const TRequestView& Request, TReplyWriter& Reply);

}  // namespace castra::devices
