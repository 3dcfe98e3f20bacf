// The protocol relay ("/command/kovel", "/command/skovel") and the
// enciphered control text ("/command/control").
#include <pugixml.hpp>

#include "Castra/webproxy/WebProxyMod.h"
#include "kovel/Base64.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// The commands a page may relay without a live session: the login and
// logout steps and the certification that checks a session itself.
bool PassesWithoutSession(const std::string& Class, const std::string& Command) {
  if (Class == "USER") return Command == "LoginUser" || Command == "LogoutUser";
  if (Class == "SESSION") return Command == "CertifyUpdateSession" || Command == "CertifyNewSession";
  return false;
}

// The reply the relay answers when the server could not be reached: no
// header, and "SVC00000".
void TransportFailure(pugi::xml_document& Doc, const std::string& ErrorText) {
  Doc.reset();
  pugi::xml_node decl = Doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  pugi::xml_node message = Doc.append_child("Message");
  message.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  pugi::xml_node reply = message.append_child("Reply");
  reply.append_child("ReqMsgID");
  reply.append_child("Result").text().set("Fail");
  reply.append_child("ErrorText").text().set(ErrorText.c_str());
  reply.append_child("ErrorCode").text().set("SVC00000");
}

bool Base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::string TWebProxyMod::EncryptString(std::string_view Text) {
  std::string cipher, out;
  if (!kovel::BlowFishEncryptStreamRaw(Text, cipher)) throw EJobAbort("could not encipher the answer");
  kovel::TBase64::Encode(cipher, out, true);
  return out;
}

std::string TWebProxyMod::DecryptString(std::string_view Text) {
  std::string base64;
  for (char c : Text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (!Base64Char(c)) throw EJobAbort("enciphered text is not Base64");
    base64 += c;
  }
  if (base64.empty()) throw EJobAbort("enciphered text is empty");
  std::string cipher, plain;
  kovel::TBase64::Decode(base64, cipher);
  if (cipher.empty() || cipher.size() % 8 != 0 || !kovel::BlowFishDecryptStreamRaw(cipher, plain)) {
    throw EJobAbort("enciphered text could not be deciphered");
  }
  return plain;
}

std::string TWebProxyMod::RelayAnswer(const kovel::TSubReply& Result) const {
  pugi::xml_document doc;
  const bool transport = Result.RawErrorText.find("KOVELClient:") != std::string::npos ||
                         Result.RawErrorText.find("could not open socket") != std::string::npos;
  bool passed = false;
  if ((Result.Ok || !transport) && Result.Answered()) {
    doc.reset(Result.Doc);
    passed = true;
  }
  // An exchange that failed without a reply to pass on is told as the
  // server not reached, with the reason it gave.
  if (!passed) TransportFailure(doc, Result.RawErrorText);
  kovel::SetDocumentEncoding(doc, "utf-8");
  return kovel::SaveBytes(doc);
}

std::string TWebProxyMod::Relay(const std::string& RequestText, const std::string& PeerAddress,
                                bool ValidateSession) {
  // The page's text is read as UTF-8 (a declaration of its own does not
  // parse) and passed on as the tree it parsed to: every value stays the
  // text it was, whatever markup it holds. Text that is no UTF-8, or holds
  // what XML does not allow ("&#0;" would cut a value), is refused whole
  // as the listener refuses it.
  pugi::xml_document doc;
  try {
    std::size_t start = RequestText.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && RequestText.compare(start, 5, "<?xml") == 0) {
      throw kovel::EXMLDocError("XML declaration allowed only at the start of the document");
    }
    kovel::LoadCheckedBytes(doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + RequestText);
  } catch (const kovel::EXMLDocError& e) {
    // Answered 500 with the reason by the HTTP server; the operator learns
    // of it here.
    FRelayRefusals.Refused(PeerAddress, e.what());
    throw;
  }
  kovel::SetDocumentEncoding(doc, "Shift_JIS");
  // The request keeps the page as its peer, whatever the page wrote
  // there: the server it reaches judges it by that peer, not by this
  // gateway.
  kovel::SetPathText(doc, "Header/PeerIPAddr", PeerAddress);
  std::string target = FSettings.AppServerHost;
  if (ValidateSession) {
    kovel::SetPathText(doc, "Header/Sender/HostName", PeerAddress);
    kovel::SetPathText(doc, "Header/Sender/MACAddr", "00-00-00-00-00-00");
    const std::string cls = kovel::GetPathText(doc, "Request/Class");
    const std::string command = kovel::GetPathText(doc, "Request/Command");
    if (!PassesWithoutSession(cls, command)) {
      kovel::TSubReply cert = SendTo(FSettings.AppServerHost, kovel::TSubRequest("SESSION", "CertifyUpdateSession")
                                                  .Elem("SessionToken", kovel::GetPathText(doc, "Request/SessionToken"))
                                                  .Elem("CheckTerminalName", PeerAddress));
      if (!cert.Ok) return RelayAnswer(cert);
      std::string server = cert.Node("WebProxyAppServer");
      if (cls != "SESSION" && cls != "USER") target = TargetOf(server);
    }
  }
  return RelayAnswer(SendTo(target, kovel::TSubRequest(doc)));
}

std::string TWebProxyMod::KOVELCmdExec(const std::string& RequestText, const std::string& PeerAddress) {
  return Relay(RequestText, PeerAddress, false);
}

std::string TWebProxyMod::KOVELCmdExecValidateSession(const std::string& RequestText,
                                                      const std::string& ClientIP) {
  return Relay(RequestText, ClientIP, true);
}

std::string TWebProxyMod::DoProxyControl(const std::string& ControlText) {
  try {
    // The event log shows a character Shift_JIS lacks by its code.
    if (ControlText.rfind("$LOG$", 0) == 0) Log(ControlText.substr(5));
    return "Success";
  } catch (const std::exception& e) {
    Log(std::string("DoProxyControl:*EXCEPTION* msg = ") + e.what());
    return "Fail";
  }
}

}  // namespace castra
