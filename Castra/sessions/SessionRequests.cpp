#include "Castra/sessions/SessionRequests.h"

#include <stdexcept>

#include "Castra/core/NVAppService.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

bool AgentRequest(kovel::Lines& Request, kovel::Lines& Reply) {
  if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) return false;
  std::string usedDB, errorText;
  return kovel::PerformAgentCmdEx(nullptr, "localhost", NVAppService->ConfigValue->PortNumber, Request,
                                  Reply, usedDB, errorText, true, NVAppService->Svr);
}

// One session-parameter request; the reply on success.
kovel::Lines SessionParamRequest(const std::string& Command, const kovel::Lines& Attrs,
                                 const std::string& SessionToken, const std::string& Key,
                                 const std::string* Value) {
  kovel::Lines req, reply;
  kovel::BuildCmdSkel2("SESSION", Command, req, Attrs);
  kovel::AddRequestNode("SessionToken", SessionToken, req);
  kovel::AddRequestNode("Key", Enc(Key), req);
  if (Value != nullptr) kovel::AddRequestNode("Value", Enc(*Value), req);
  std::string errorText;
  if (!LocalRequest(req, reply, errorText)) throw std::runtime_error(Command + " failed");
  return reply;
}

}  // namespace

bool LocalRequest(kovel::Lines& Request, kovel::Lines& Reply, std::string& ErrorText) {
  if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) {
    ErrorText = "service is not running";
    return false;
  }
  std::string usedDB;
  return kovel::PerformKOVELCmdEx(nullptr, "localhost", NVAppService->ConfigValue->PortNumber, Request,
                                  Reply, usedDB, ErrorText, true, NVAppService->Svr);
}

std::string NVIncGlobalParam(const std::string& Key) {
  kovel::Lines req, reply;
  kovel::BuildCmdSkel("SESSION", "IncGlobalParam", req, false);
  kovel::AddRequestNode("Key", Enc(Key), req);
  if (!AgentRequest(req, reply)) throw std::runtime_error("IncGlobalParam failed");
  return Dec(kovel::GetReplyNode("Value", reply));
}

void NVSetGlobalParam(const std::string& Key, const std::string& Value) {
  kovel::Lines req, reply;
  kovel::BuildCmdSkel("SESSION", "UpdateGlobalParam", req, false);
  kovel::AddRequestNode("Key", Enc(Key), req);
  kovel::AddRequestNode("Value", Enc(Value), req);
  if (!AgentRequest(req, reply)) throw std::runtime_error("UpdateGlobalParam failed");
}

std::string GetSessionParam(const std::string& SessionToken, const std::string& Key, bool AfterDelete) {
  kovel::Lines reply = SessionParamRequest("GetSessionParam",
                                           {AfterDelete ? "after_delete=yes" : "after_delete=no"},
                                           SessionToken, Key, nullptr);
  return Dec(kovel::GetReplyNode("Value", reply));
}

void SetSessionParam(const std::string& SessionToken, const std::string& Key, const std::string& Value) {
  SessionParamRequest("UpdateSessionParam", {}, SessionToken, Key, &Value);
}

std::string IncSessionParam(const std::string& SessionToken, const std::string& Key) {
  kovel::Lines reply = SessionParamRequest("IncSessionParam", {}, SessionToken, Key, nullptr);
  return Dec(kovel::GetReplyNode("Value", reply));
}

void ClearSessionParam(const std::string& SessionToken, const std::string& Key) {
  SessionParamRequest("ClearSessionParams", {"exact_name_match=no"}, SessionToken, Key, nullptr);
}

}  // namespace castra
