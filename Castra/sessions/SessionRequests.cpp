/*
 * Lets other code read and change session and global parameters by sending SESSION requests
 * through a module host. The public functions escape keys and values, pass through SelfCall, and
 * unescape what comes back. SelfCall reports failure in its result, while the parameter functions
 * turn that into a std::runtime_error. Global parameter calls take their host from one shared
 * atomic pointer, which must be set first; session parameter calls are given theirs.
 */
#include "Castra/sessions/SessionRequests.h"

#include <atomic>
#include <stdexcept>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// Null until a host is registered; SelfCall then answers "service is not running", and the global
// parameter functions throw.
std::atomic<TModuleHost*> gGlobalParamHost{nullptr};

TCallResult Failed(const std::string& Why) {
  TCallResult r;
  r.ErrorText = Why;
  return r;
}

// One session-parameter request; the reply on success.
kovel::Lines SessionParamRequest(TModuleHost* Host, const std::string& Command,
                                 const std::vector<TNameValue>& Attrs,
                                 const std::string& SessionToken, const std::string& Key,
                                 const std::string* Value) {
  // Key and Value are escaped here, while the token goes in as given. A null Value leaves the
  // element out, whereas a pointer to an empty string still sends one, so a parameter can be set
  // to empty text.
  std::vector<TNameValue> elements = {{"SessionToken", SessionToken}, {"Key", Enc(Key)}};
  if (Value != nullptr) elements.emplace_back("Value", Enc(*Value));
  TCallResult r = SelfCall(Host, "SESSION", Command, elements, Attrs);
  // The error text in the result is dropped; callers learn only which command failed.
  if (!r.Ok) throw std::runtime_error(Command + " failed");
  return r.Reply;
}

}  // namespace

// Without Blocks the host builds and sends the request itself. With Blocks the request is built
// here as a tree, so the callback can add nested elements under the root before it is turned back
// into lines. An exception while building or in the callback becomes a failed result; the Send
// below lies outside that guard.
TCallResult SelfCall(TModuleHost* Host, const std::string& Class, const std::string& Command,
                     const std::vector<TNameValue>& Elements, const std::vector<TNameValue>& Attrs,
                     const std::function<void(TXmlElement Message)>& Blocks) {
  if (Host == nullptr) return Failed("service is not running");
  if (!Blocks) return Host->Call(Class, Command, Elements, Attrs);
  kovel::Lines request;
  try {
    pugi::xml_document doc;
    kovel::LoadLines(doc, BuildRequest(Class, Command, Elements, Attrs));
    Blocks(TXmlElement(doc.document_element()));
    request = kovel::SaveLines(doc);
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
  return Host->Send("localhost", request);
}

void SetGlobalParamHost(TModuleHost* Host) { gGlobalParamHost.store(Host); }

void ClearGlobalParamHost(TModuleHost* Host) {
  // Clears the pointer only if it still names this host. If A registered, then B, a late clear
  // from A changes nothing and B stays in use.
  gGlobalParamHost.compare_exchange_strong(Host, nullptr);
}

std::string NVIncGlobalParam(const std::string& Key) {
  TCallResult r = SelfCall(gGlobalParamHost.load(), "SESSION", "IncGlobalParam", {{"Key", Enc(Key)}});
  if (!r.Ok) throw std::runtime_error("IncGlobalParam failed");
  return Dec(kovel::GetReplyNode("Value", r.Reply));
}

void NVSetGlobalParam(const std::string& Key, const std::string& Value) {
  TCallResult r = SelfCall(gGlobalParamHost.load(), "SESSION", "UpdateGlobalParam",
                           {{"Key", Enc(Key)}, {"Value", Enc(Value)}});
  if (!r.Ok) throw std::runtime_error("UpdateGlobalParam failed");
}

std::string GetSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key, bool AfterDelete) {
  kovel::Lines reply = SessionParamRequest(Host, "GetSessionParam",
                                           {{"after_delete", AfterDelete ? "yes" : "no"}},
                                           SessionToken, Key, nullptr);
  return Dec(kovel::GetReplyNode("Value", reply));
}

void SetSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key,
                     const std::string& Value) {
  SessionParamRequest(Host, "UpdateSessionParam", {}, SessionToken, Key, &Value);
}

std::string IncSessionParam(TModuleHost* Host, const std::string& SessionToken,
                            const std::string& Key) {
  kovel::Lines reply = SessionParamRequest(Host, "IncSessionParam", {}, SessionToken, Key, nullptr);
  return Dec(kovel::GetReplyNode("Value", reply));
}

void ClearSessionParam(TModuleHost* Host, const std::string& SessionToken, const std::string& Key) {
  // The reply holds nothing the caller needs, but a failure still throws from the helper.
  SessionParamRequest(Host, "ClearSessionParams", {{"exact_name_match", "no"}}, SessionToken, Key,
                      nullptr);
}

}  // namespace castra
