/*
 * Runs a handler's work between a fresh reply skeleton and a catch that turns a std::exception
 * into a "Fail" reply.
 */
#include "Castra/core/HandlerFrame.h"

#include <exception>

#include "Castra/core/NVAppService.h"
#include "kovel/KovelTools.h"

namespace castra {

bool RunHandler(pugi::xml_document& Request, kovel::Lines& Reply, const std::string& ErrorCode,
                const std::function<void()>& Work, const THandlerLog* Log) {
  // Copied before Work runs, so a failed reply carries the request's MsgID even if Work alters
  // Request.
  const std::string msgId = kovel::GetPathText(Request, "Header/MsgID");
  kovel::BuildReplySkel(msgId, Reply);
  try {
    Work();
  } catch (const std::exception& e) {
    if (Log != nullptr) SvcLogMsg(Log->Module, Log->Op + ":*EXCEPTION* " + e.what(), Log->Level);
    kovel::BuildReplySkel(msgId, Reply);
    kovel::SetReplyResult(Reply, "Fail", e.what(), ErrorCode);
  }
  return true;
}

}  // namespace castra
