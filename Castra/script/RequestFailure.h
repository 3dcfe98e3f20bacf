// The two ways a device script function reports a request that its
// service answered "Fail". Each function uses one of them, always the same.
//
// Raise and catch: the failure is raised as ELUASessionCtrlError
// "<Command> failed, " and the service's text; the frame's trap logs it as
// "<function>:*EXCEPTION* ..." and the script gets false.
//
//   RaiseIfFailed(F.Call(q), "TransmitData");
//   return F.PushTrue();
//
// Log and return: the function logs "<function>:*ERROR* " and the service's
// text and returns false itself; anything raised meanwhile still reaches
// the trap and is logged as "*EXCEPTION*".
//
//   kovel::TSubReply r = F.Call(q);
//   if (!r.Ok) return F.FailedCall(r);
//
// The service's text is the one the reply carried (kovel::TSubReply::RawErrorText),
// as every script function logs it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kovel/SubRequest.h"
#include "Castra/script/ScriptErrors.h"

namespace castra::script {

// The reply, when it succeeded; raises "<Command> failed, <text>" otherwise.
inline kovel::TSubReply RaiseIfFailed(kovel::TSubReply Reply, std::string_view Command) {
  if (!Reply.Ok) throw ELUASessionCtrlError(std::string(Command) + " failed, " + Reply.RawErrorText);
  return Reply;
}

}  // namespace castra::script
