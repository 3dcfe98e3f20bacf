// The going client forms of the request exchange, and the one-call
// wrappers over the request files.
#include <exception>

#include "Clients/common/ClientRequests.h"
#include "Clients/common/UserRequests.h"
#include "kovel/XmlLines.h"

namespace castra::client {

bool PerformKOVELCmd(void* AOwner, const std::string& Host, int PortNum, kovel::Lines& SendDoc,
                     kovel::Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                     bool UseCrypt) {
  // The null last argument stands for MyService, which the called form ignores.
  return PerformKOVELCmdEx(AOwner, Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText, UseCrypt, nullptr);
}

// The unnamed parameters are ignored, so UseCrypt set to false changes nothing here. SendDoc and
// RecvDoc must be two different objects, because RecvDoc is emptied before SendDoc is read.
bool PerformKOVELCmdEx(void*, const std::string& Host, int PortNum, kovel::Lines& SendDoc, kovel::Lines& RecvDoc,
                       std::string& UsedDB, std::string& ErrorText, bool, kovel::TKOVELServer*) {
  UsedDB.clear();
  ErrorText.clear();
  // Cleared first, so that a reply left from an earlier call is never
  // taken for this one's when the connection fails.
  RecvDoc.clear();
  kovel::TSubReply reply;
  try {
    // Parsing the lines and sending them share one try block, so a malformed request and a failed
    // connection both end as false with the exception's text, and RecvDoc stays empty.
    pugi::xml_document request;
    kovel::LoadLines(request, SendDoc);
    reply = TServerLink(Host, PortNum).Send(kovel::TSubRequest(request));
  } catch (const std::exception& e) {
    ErrorText = e.what();
    return false;
  }
  // Filled before the result is tested, so a caller can still read the server's reply after a
  // refused command.
  RecvDoc = reply.Lines();
  ErrorText = CommandFailure(reply);
  // After a refusal UsedDB keeps the empty string set at the start.
  if (reply.Ok) UsedDB = reply.UsedDB;
  return reply.Ok;
}

// "Cadwin", "ADDUSER" and "003" give " (Cadwin-ADDUSER-003)"; the leading space lets the suffix
// follow a sentence directly.
std::string NVErrorCodeSuffix(const std::string& Application, const std::string& Place,
                              const std::string& Code) {
  return " (" + Application + "-" + Place + "-" + Code + ")";
}

bool NVRemoteEncodeString(const std::string& Host, int Port, const std::string& PlainText,
                          std::string& EncodedText) {
  auto r = EncodeString({Host, Port}, PlainText);
  // On failure EncodedText keeps the caller's old value, so test the result before using it.
  if (r.Ok) EncodedText = r.Value;
  return r.Ok;
}

bool NVLoginUser(const std::string& Host, int Port, const std::string& LoginName,
                 const std::string& Password, const std::string& ApplicationName,
                 std::string& UID, std::string& OutLoginName, std::string& SessionToken,
                 std::string& LoginTimeStamp, std::string& PrevLoginTimeStamp) {
  auto r = LoginUser({Host, Port}, LoginName, Password, ApplicationName);
  // Leaving before the first assignment means the five outputs change together or not at all.
  if (!r.Ok) return false;
  UID = r.Value.UID;
  OutLoginName = r.Value.LoginName;
  SessionToken = r.Value.SessionToken;
  LoginTimeStamp = r.Value.LoginTimeStamp;
  PrevLoginTimeStamp = r.Value.PrevLoginTimeStamp;
  return true;
}

bool NVLogoutUser(const std::string& Host, int Port, const std::string& LoginName,
                  const std::string& SessionToken) {
  return LogoutUser({Host, Port}, LoginName, SessionToken).Ok;
}

bool NVCertifySession(const std::string& Host, int Port, const std::string& SessionToken) {
  // Only the yes or no survives; a caller that needs the failure text must call CertifySession
  // itself.
  return CertifySession({Host, Port}, SessionToken).Ok;
}

}  // namespace castra::client
