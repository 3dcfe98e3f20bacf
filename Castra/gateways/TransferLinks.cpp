/*
 * Builds request documents, sends them to a server and turns what comes back into a
 * TTransferReply; it also moves single files. Send chooses between the in-process host and a
 * client connection, and both ways end in the same unescaping and parsing. Remote exchanges run
 * through WithClient, which keeps each client in FLive while it works so that Abort can reach it.
 */
#include "Castra/gateways/TransferLinks.h"

#include <exception>
#include <memory>

#include "kovel/Identifiers.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

bool IsInProcessHost(const std::string& Host) {
  if (Host == "127.0.0.1" || Host == kovel::XmtGetHostName()) return true;
  // Only this word is matched in any case; the host's own name above must match letter for letter.
  return kovel::XmtUpperCase(Host) == "LOCALHOST";
}

std::string TTransferReply::Node(std::string_view Name) const {
  return kovel::GetPathText(Doc, "Reply/" + std::string(Name));
}

pugi::xml_node TTransferReply::Path(std::string_view P) const { return kovel::FindPath(Doc, P); }

TTransferRequest::TTransferRequest(std::string_view Class, std::string_view Command, const kovel::Lines& Attrs) {
  kovel::BuildCmdDoc(Class, Command, FDoc, Attrs);
}

TTransferRequest& TTransferRequest::Elem(std::string_view Name, std::string_view Value) {
  kovel::SetPathText(FDoc, "Request/" + std::string(Name), Value);
  return *this;
}

TTransferRequest& TTransferRequest::Copy(const pugi::xml_node& Subtree) {
  if (Subtree) FDoc.document_element().append_copy(Subtree);
  return *this;
}

// The returned node lives inside FDoc, so it may be used only as long as this request exists.
pugi::xml_node TTransferRequest::Block(std::string_view Name) {
  return FDoc.document_element().append_child(std::string(Name).c_str());
}

template <class Fn>
int TTransferLinks::WithClient(const std::string& Host, Fn&& Op) {
  if (FAborted) return -1;
  std::unique_ptr<kovel::TKOVELClient> client;
  try {
    // Done without FMutex, so a slow connect does not block Abort.
    client = std::make_unique<kovel::TKOVELClient>(Host, FPort);
  } catch (const std::exception&) {
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // An abort that came while the connection was being made.
    if (FAborted) return -1;
    // Check and insert share the lock that Abort takes: either Abort finds this client in the set,
    // or the check above sees the flag.
    FLive.insert(client.get());
  }
  int code = -1;
  try {
    // Runs unlocked, or Abort could not get in to end it.
    code = Op(*client);
  } catch (...) {
    code = -1;
  }
  std::lock_guard<std::mutex> lock(FMutex);
  // Removed before client is destroyed, so Abort never meets a dangling pointer.
  FLive.erase(client.get());
  return code;
}

TTransferReply TTransferLinks::Send(const std::string& Host, const TTransferRequest& Request) {
  TTransferReply r;
  kovel::Lines request = kovel::SaveLines(Request.Doc());
  kovel::Lines reply;
  if (IsInProcessHost(Host)) {
    if (FHost == nullptr) {
      r.ErrorText = "service is not running";
      return r;
    }
    TCallResult c = FHost->Send(Host, request);
    r.Ok = c.Ok;
    r.ErrorText = c.ErrorText;
    reply = std::move(c.Reply);
  } else {
    int code = WithClient(Host, [&](kovel::TKOVELClient& c) { return c.CryptSendMessage(request, reply); });
    if (code != 0) {
      r.ErrorText = FAborted ? std::string("transfer aborted")
                             : "KOVELClient: SendMessage() error, result = " + std::to_string(code);
      // The text set here is the links' own and skips the unescaping below.
      return r;
    }
    r.Ok = kovel::GetReplyNode("Result", reply) == "Success";
    if (!r.Ok) r.ErrorText = kovel::GetReplyNode("ErrorText", reply);
  }
  if (!r.Ok) r.ErrorText = kovel::XmtReplaceXMLText(r.ErrorText, false);
  // An empty reply leaves Doc empty and Ok as it was.
  if (!reply.empty()) {
    try {
      kovel::LoadLines(r.Doc, reply);
    } catch (const std::exception&) {
      r.Doc.reset();
      // Even a reply that reported success counts as failed when it does not parse; an error text
      // already present is kept.
      r.Ok = false;
      if (r.ErrorText.empty()) r.ErrorText = "reply does not parse";
    }
  }
  return r;
}

int TTransferLinks::GetFile(const std::string& Host, const std::string& Remote, const std::string& Local) {
  return WithClient(Host, [&](kovel::TKOVELClient& c) { return c.CryptGetRemoteFile(Remote, Local); });
}

int TTransferLinks::PutFile(const std::string& Host, const std::string& Remote, const std::string& Local) {
  return WithClient(Host, [&](kovel::TKOVELClient& c) { return c.CryptPutRemoteFile(Remote, Local); });
}

void TTransferLinks::Abort() {
  std::lock_guard<std::mutex> lock(FMutex);
  FAborted = true;
  for (kovel::TKOVELClient* c : FLive) c->Abort();
}

}  // namespace castra
