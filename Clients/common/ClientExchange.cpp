// The client forms of the request exchange, and the one-call wrappers.
#include <exception>

#include "Clients/common/ClientRequests.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::client {

namespace {

// True when Reply holds a document: the failure then came from the
// server's answer, not from the transport or a local fault.
bool ReplyArrived(const kovel::Lines& Reply) {
  if (Reply.empty()) return false;
  try {
    pugi::xml_document doc;
    kovel::LoadLines(doc, Reply);
    return static_cast<bool>(doc.document_element());
  } catch (...) {
    return false;
  }
}

using TServerForm = bool (*)(void*, const std::string&, int, kovel::Lines&, kovel::Lines&,
                             std::string&, std::string&, bool, kovel::TKOVELServer*);

bool ClientForm(TServerForm Form, void* AOwner, const std::string& Host, int PortNum,
                kovel::Lines& SendDoc, kovel::Lines& RecvDoc, std::string& UsedDB,
                std::string& ErrorText, bool UseCrypt, kovel::TKOVELServer* MyService) {
  UsedDB.clear();
  ErrorText.clear();
  // Cleared here as well, so that a reply left from an earlier call is
  // never taken for this one's when the connection fails.
  RecvDoc.clear();
  if (Form(AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText, UseCrypt, MyService))
    return true;
  if (ReplyArrived(RecvDoc)) ErrorText = "Command failed, " + ErrorText;
  return false;
}

bool KovelCmd(void* AOwner, const std::string& Host, int PortNum, kovel::Lines& SendDoc,
              kovel::Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText, bool UseCrypt,
              kovel::TKOVELServer*) {
  return kovel::PerformKOVELCmd(AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText,
                                UseCrypt);
}

// Builds Class/Command with Elements, sends it enciphered through the
// client form and hands back the reply when its Result is "Success".
bool Wrapped(const std::string& Host, int Port, const char* Class, const char* Command,
             std::initializer_list<std::pair<const char*, std::string>> Elements,
             kovel::Lines& Reply) {
  try {
    kovel::Lines request;
    kovel::BuildCmdSkel(Class, Command, request, false);
    for (const auto& [name, value] : Elements) kovel::AddRequestNode(name, value, request);
    std::string usedDB, errorText;
    if (!PerformKOVELCmd(nullptr, Host, Port, request, Reply, usedDB, errorText, true))
      return false;
    return kovel::GetReplyNode("Result", Reply) == "Success";
  } catch (...) {
    return false;
  }
}

}  // namespace

bool PerformKOVELCmd(void* AOwner, const std::string& Host, int PortNum, kovel::Lines& SendDoc,
                     kovel::Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                     bool UseCrypt) {
  return ClientForm(KovelCmd, AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText,
                    UseCrypt, nullptr);
}

bool PerformKOVELCmdEx(void* AOwner, const std::string& Host, int PortNum,
                       kovel::Lines& SendDoc, kovel::Lines& RecvDoc, std::string& UsedDB,
                       std::string& ErrorText, bool UseCrypt, kovel::TKOVELServer* MyService) {
  return ClientForm(kovel::PerformKOVELCmdEx, AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB,
                    ErrorText, UseCrypt, MyService);
}

bool PerformAgentCmdEx(void* AOwner, const std::string& Host, int PortNum,
                       kovel::Lines& SendDoc, kovel::Lines& RecvDoc, std::string& UsedDB,
                       std::string& ErrorText, bool UseCrypt, kovel::TKOVELServer* MyService) {
  return ClientForm(kovel::PerformAgentCmdEx, AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB,
                    ErrorText, UseCrypt, MyService);
}

std::string NVErrorCodeSuffix(const std::string& Application, const std::string& Place,
                              const std::string& Code) {
  return " (" + Application + "-" + Place + "-" + Code + ")";
}

bool NVRemoteEncodeString(const std::string& Host, int Port, const std::string& PlainText,
                          std::string& EncodedText) {
  kovel::Lines reply;
  if (!Wrapped(Host, Port, "BASIC", "EncodeString", {{"PlainText", PlainText}}, reply))
    return false;
  try {
    EncodedText = kovel::GetReplyNode("EncodeText", reply);
  } catch (...) {
    return false;
  }
  return true;
}

bool NVLoginUser(const std::string& Host, int Port, const std::string& LoginName,
                 const std::string& Password, const std::string& ApplicationName,
                 std::string& UID, std::string& OutLoginName, std::string& SessionToken,
                 std::string& LoginTimeStamp, std::string& PrevLoginTimeStamp) {
  kovel::Lines reply;
  if (!Wrapped(Host, Port, "USER", "LoginUser",
               {{"LoginName", LoginName}, {"Password", Password},
                {"ApplicationName", ApplicationName}},
               reply))
    return false;
  try {
    std::string uid = kovel::GetReplyNode("UID", reply);
    std::string token = kovel::GetReplyNode("NewSessionToken", reply);
    std::string stamp = kovel::GetReplyNode("LoginTimeStamp", reply);
    std::string prev = kovel::GetReplyNode("PrevLoginTimeStamp", reply);
    UID = uid;
    OutLoginName = LoginName;
    SessionToken = token;
    LoginTimeStamp = stamp;
    PrevLoginTimeStamp = prev;
  } catch (...) {
    return false;
  }
  return true;
}

bool NVLogoutUser(const std::string& Host, int Port, const std::string& LoginName,
                  const std::string& SessionToken) {
  kovel::Lines reply;
  return Wrapped(Host, Port, "USER", "LogoutUser",
                 {{"LoginName", LoginName}, {"SessionToken", SessionToken}}, reply);
}

bool NVCertifySession(const std::string& Host, int Port, const std::string& SessionToken) {
  kovel::Lines reply;
  return Wrapped(Host, Port, "SESSION", "CertifyUpdateSession", {{"SessionToken", SessionToken}},
                 reply);
}

TSessionState NVSessionState(const std::string& Host, int Port, const std::string& SessionToken,
                             std::string& Error) {
  Error.clear();
  try {
    kovel::Lines request, reply;
    kovel::BuildCmdSkel("SESSION", "CertifyUpdateSession", request, false);
    kovel::AddRequestNode("SessionToken", SessionToken, request);
    std::string usedDB;
    if (PerformKOVELCmd(nullptr, Host, Port, request, reply, usedDB, Error, true)) return TSessionState::Certified;
    if (!ReplyArrived(reply)) return TSessionState::Failed;
    // The server's words for a token it does not hold (an empty token is
    // none either).
    const std::string text = kovel::GetReplyNode("ErrorText", reply);
    if (text == "SessionToken not found" || text == "SessionToken parameter error") return TSessionState::Unknown;
  } catch (const std::exception& e) {
    Error = e.what();
  }
  return TSessionState::Failed;
}

TServerInfo ServerInfoOf(const kovel::Lines& Reply) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, Reply);
  const pugi::xml_node info = kovel::FindPath(doc, "Document/ServerInfo");
  return {info.child("ServerName").text().get(), info.child("Version").text().get(),
          info.child("ProgramFolder").text().get(), info.child("StartupTime").text().get()};
}

}  // namespace castra::client
