/*
 * Carries a request to a service and turns the reply into a true or false result, and moves single
 * files over a client connection. The Perform functions differ only in the flags and service they
 * pass to one shared routine, which calls a local handler directly or goes through TKOVELClient.
 * Whichever way the reply came, its Result node decides success, and UsedDB or ErrorText is filled
 * from it. Exceptions stop at this layer, except in InProcessReply, which leaves them to its
 * caller.
 */
#include "kovel/KovelCall.h"

#include <exception>

#include "kovel/Identifiers.h"
#include "kovel/KOVELClient.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace kovel {

bool IsLocalHost(const std::string& host) {
  // These two are compared exactly, so this host's own name in another letter case does not match;
  // only "localhost" is folded, by ASCII rules that no locale can change.
  if (host == "127.0.0.1" || host == XmtGetHostName()) return true;
  static const std::string kLocal = "localhost";
  if (host.size() != kLocal.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocal[i]) return false;
  }
  return true;
}

namespace {

// Reads the reply's result into UsedDB or ErrorText.
bool TakeResult(const Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText) {
  // Each GetReplyNode call parses the lines afresh. Only one output is written: ErrorText keeps
  // its value on success, UsedDB on failure.
  if (GetReplyNode("Result", RecvDoc) == "Success") {
    UsedDB = GetReplyNode("UsedDB", RecvDoc);
    return true;
  }
  ErrorText = GetReplyNode("ErrorText", RecvDoc);
  return false;
}

// The reply document's result when it is "Success", with its UsedDB;
// false otherwise (and for a UsedDB that would not read back the same
// from the reply's lines: blank, or holding line ends or tabs).
bool TakeSuccess(const pugi::xml_document& Reply, std::string& UsedDB) {
  // False does not mean the request failed. InProcessReply then reads the result from the saved
  // lines, so a successful reply whose UsedDB is "a\tb" can still end as a success, with the value
  // those lines give.
  if (GetPathText(Reply, "Reply/Result") != "Success") return false;
  std::string used = GetPathText(Reply, "Reply/UsedDB");
  if (used.find_first_of("\r\n\t") != std::string::npos ||
      (!used.empty() && used.find_first_not_of(' ') == std::string::npos)) {
    return false;
  }
  UsedDB = std::move(used);
  return true;
}

// Everything runs inside the try, handlers included, so whatever a local handler throws reaches
// the caller as false with ErrorText, just as a client exception does.
bool Perform(const std::string& Host, int PortNum, Lines& SendDoc, Lines& RecvDoc,
             std::string& UsedDB, std::string& ErrorText, bool UseCrypt,
             TKOVELServer* MyService, bool Agent) {
  try {
    TServiceHandler handler;
    TDocumentHandler docHandler;
    if (MyService && IsLocalHost(Host)) {
      docHandler = MyService->DocumentHandler();
      // The document handler wins when both are set; the line-based one is asked for only in its
      // absence. With neither, both stay empty and the call falls through to TCP.
      if (!docHandler) handler = MyService->ServiceHandler();
    }
    if (docHandler) {
      pugi::xml_document request, reply;
      LoadLines(request, SendDoc);
      docHandler(nullptr, request, reply, "", nullptr);
      return InProcessReply(reply, RecvDoc, UsedDB, ErrorText);
    } else if (handler) {
      handler(nullptr, SendDoc, RecvDoc, "");
    } else {
      // Emptied before the client is made, so a failure from there on cannot leave a database name
      // or message of an earlier call.
      UsedDB.clear();
      ErrorText.clear();
      TKOVELClient client(Host, PortNum);
      RecvDoc.clear();
      int code;
      if (Agent)
        code = UseCrypt ? client.CryptSendMessageUTF8(SendDoc, RecvDoc)
                        : client.SendMessageUTF8(SendDoc, RecvDoc);
      else
        code = UseCrypt ? client.CryptSendMessage(SendDoc, RecvDoc)
                        : client.SendMessage(SendDoc, RecvDoc);
      // Code 0 means only that the exchange went through; whether the request succeeded is read
      // from the reply below. For another code the reply is not examined and the text is built
      // from the code and the client's last message.
      if (code != 0) {
        ErrorText = MessageFailureText(Agent, code, client.LastErrorMessage);
        return false;
      }
    }
    return TakeResult(RecvDoc, UsedDB, ErrorText);
  } catch (const std::exception& e) {
    ErrorText = e.what();
  } catch (...) {
    ErrorText = "unknown exception";
  }
  return false;
}

}  // namespace

bool InProcessReply(const pugi::xml_document& Reply, Lines& RecvDoc, std::string& UsedDB,
                    std::string& ErrorText) {
  // Filled before the result is judged, so the caller gets the reply's lines for a failure as well
  // as for a success.
  RecvDoc = Reply.document_element() ? SaveLines(Reply) : Lines();
  // A success is read from the reply as it stands, saved (and so cleaned)
  // already, rather than from its lines parsed again.
  if (TakeSuccess(Reply, UsedDB)) return true;
  return TakeResult(RecvDoc, UsedDB, ErrorText);
}

bool PerformKOVELCmdEx(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                       Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                       bool UseCrypt, TKOVELServer* MyService) {
  return Perform(Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText, UseCrypt, MyService, false);
}

bool PerformAgentCmdEx(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                       Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                       bool UseCrypt, TKOVELServer* MyService) {
  return Perform(Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText, UseCrypt, MyService, true);
}

bool PerformKOVELCmd(void* AOwner, const std::string& Host, int PortNum, Lines& SendDoc,
                     Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                     bool UseCrypt) {
  // The null service rules out the in-process branch, so even "localhost" goes through a client.
  return Perform(Host, PortNum, SendDoc, RecvDoc, UsedDB, ErrorText, UseCrypt, nullptr, false);
}

int XmtPutRemoteFile(void* AOwner, const std::string& Host, int PortNum,
                     const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt) {
  try {
    TKOVELClient client(Host, PortNum);
    // The client's code passes through unchanged. The client lives only for this call, so its
    // LastErrorMessage is gone on return and the code is all the caller learns.
    return UseCrypt ? client.CryptPutRemoteFile(RemoteFile, LocalFile)
                    : client.PutRemoteFile(RemoteFile, LocalFile);
  } catch (...) {
    return -1;
  }
}

int XmtGetRemoteFile(void* AOwner, const std::string& Host, int PortNum,
                     const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt) {
  // The try also covers making the client, so an exception there gives -1 like one raised during
  // the transfer.
  try {
    TKOVELClient client(Host, PortNum);
    return UseCrypt ? client.CryptGetRemoteFile(RemoteFile, LocalFile)
                    : client.GetRemoteFile(RemoteFile, LocalFile);
  } catch (...) {
    return -1;
  }
}

}  // namespace kovel
