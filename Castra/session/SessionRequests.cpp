/*
 * Wraps SESSION commands as plain function calls that send a sub-request and turn a failed reply
 * into an exception. The session-parameter functions share SessionParamRequest, which adds the
 * token and key and names the command in its error; the two global ones build their requests
 * directly. Keys and values are escaped once on the way out and returned values unescaped once on
 * the way back, so callers must pass unescaped text.
 */
#include "Castra/session/SessionRequests.h"

#include <stdexcept>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// One session-parameter request; the reply on success.
kovel::TSubReply SessionParamRequest(TModuleHost* Host, const std::string& Command,
                                 const std::vector<kovel::TNameValue>& Attrs,
                                 const std::string& SessionToken, const std::string& Key,
                                 const std::string* Value) {
  kovel::TSubRequest q("SESSION", Command);
  q.Attrs(Attrs).Elem("SessionToken", SessionToken).Elem("Key", Enc(Key));
  // A null Value leaves the element out, whereas an empty string is still sent, so an update can
  // carry an empty value.
  if (Value != nullptr) q.Elem("Value", Enc(*Value));
  kovel::TSubReply r = CallHost(Host, q);
  if (!r.Ok) throw std::runtime_error(Command + " failed");
  return r;
}

}  // namespace

std::string NVIncGlobalParam(TModuleHost* Host, const std::string& Key) {
  kovel::TSubReply r = CallHost(Host, kovel::TSubRequest("SESSION", "IncGlobalParam").Elem("Key", Enc(Key)));
  if (!r.Ok) throw std::runtime_error("IncGlobalParam failed");
  return Dec(r.Node("Value"));
}

void NVSetGlobalParam(TModuleHost* Host, const std::string& Key, const std::string& Value) {
  kovel::TSubReply r =
      CallHost(Host, kovel::TSubRequest("SESSION", "UpdateGlobalParam").Elem("Key", Enc(Key)).Elem("Value", Enc(Value)));
  if (!r.Ok) throw std::runtime_error("UpdateGlobalParam failed");
}

std::string GetSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key, bool AfterDelete) {
  kovel::TSubReply reply = SessionParamRequest(Host, "GetSessionParam", {{"after_delete", AfterDelete ? "yes" : "no"}},
                                        SessionToken, Key, nullptr);
  return Dec(reply.Node("Value"));
}

void SetSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key,
                     const std::string& Value) {
  SessionParamRequest(Host, "UpdateSessionParam", {}, SessionToken, Key, &Value);
}

std::string IncSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key) {
  kovel::TSubReply reply = SessionParamRequest(Host, "IncSessionParam", {}, SessionToken, Key, nullptr);
  return Dec(reply.Node("Value"));
}

void ClearSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key) {
  // Without exact matching the key acts as a prefix: "cart" also takes away a line such as
  // "cart2=1".
  SessionParamRequest(Host, "ClearSessionParams", {{"exact_name_match", "no"}}, SessionToken, Key,
                      nullptr);
}

}  // namespace castra
