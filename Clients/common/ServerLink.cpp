/*
 * Carries one request over one fresh connection and turns each end of it into a TSubReply: the
 * parsed answer, a failure with its reason, or CancelledText. Send holds this flow, and its
 * helpers look up the thread's current cancel and log a request that got no reply. The module name
 * for those log lines is shared by all links and guarded by a mutex. CommandFailure and
 * IsCancelled read the reply afterwards and rely on how Send filled ErrorText.
 */
#include "Clients/common/ServerLink.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>

#include "kovel/EventLog.h"
#include "kovel/KOVELCancel.h"
#include "kovel/KOVELClient.h"

namespace castra::client {

namespace {

std::mutex ModuleMutex;
// A function-local static is built on first use, so the name can be set before this file's own
// statics would be ready. Callers hold ModuleMutex while they use the reference.
std::string& LinkModule() {
  static std::string module;
  return module;
}

void LogNoReply(const TServerLink& Link, const kovel::TSubRequest& Request, const std::string& Why) {
  std::string module;
  {
    // The name is copied under the lock so that the logging below runs without holding it.
    std::lock_guard<std::mutex> lock(ModuleMutex);
    module = LinkModule();
  }
  const pugi::xml_node command = Request.Doc().document_element().child("Request");
  const std::string text = std::string(command.child("Class").text().get()) + " " +
                           command.child("Command").text().get() + " to " + Link.Host() + ":" +
                           std::to_string(Link.Port()) + ": " + Why;
  if (!module.empty()) {
    kovel::LogError(module, "SendRequest", text);
    return;
  }
  try {
    std::cerr << kovel::EventLogEchoLine("SendRequest:*ERROR* " + text, "client") << std::endl;
  } catch (...) {
  }
}

bool StoppedHere() { return kovel::CurrentKOVELCancelled(); }

}  // namespace

void SetServerLinkModule(const std::string& Module) {
  std::lock_guard<std::mutex> lock(ModuleMutex);
  LinkModule() = Module;
}

kovel::TSubReply TServerLink::Send(const kovel::TSubRequest& Request) const {
  std::optional<kovel::TKOVELCancelScope> scope;
  // Makes FCancel the thread's current cancel until Send returns, which is what StoppedHere looks
  // at. Without one, a cancel already current on the thread still applies.
  if (FCancel != nullptr) scope.emplace(*FCancel);
  // A stopped flow sends nothing more.
  if (StoppedHere()) return kovel::TSubReply::Failed(CancelledText);
  kovel::TSubReply reply;
  // Kept apart from the reply because Failed builds a fresh one each time; it is copied into Sent
  // further down.
  bool sent = false;
  try {
    kovel::TKOVELClient client(FHost, FPort);
    pugi::xml_document doc;
    const bool agent = FExchange == TExchange::Agent;
    const int code = agent ? client.CryptSendMessageUTF8(Request.Settled(), doc)
                           : client.CryptSendMessage(Request.Settled(), doc);
    sent = client.RequestSent();
    if (code != 0) {
      reply = kovel::TSubReply::Failed(kovel::MessageFailureText(agent, code, client.LastErrorMessage));
    } else {
      reply = kovel::TSubReply::From(std::move(doc));
    }
  } catch (const std::exception& e) {
    reply = kovel::TSubReply::Failed(e.what());
  } catch (...) {
    reply = kovel::TSubReply::Failed("unknown exception");
  }
  // An answer that arrived is returned even if a stop was asked for meanwhile. A command the
  // server refused is an answer too, so it is not logged here.
  if (reply.Answered()) return reply;
  reply.Sent = sent;
  if (StoppedHere()) {
    reply = kovel::TSubReply::Failed(CancelledText);
    reply.Sent = sent;
    return reply;
  }
  if (!FSilent) LogNoReply(*this, Request, reply.ErrorText);
  return reply;
}

std::string CommandFailure(const kovel::TSubReply& Reply) {
  if (Reply.Ok) return "";
  if (Reply.Answered()) return "Command failed, " + Reply.RawErrorText;
  return Reply.ErrorText;
}

bool IsCancelled(const kovel::TSubReply& Reply) {
  return !Reply.Answered() && Reply.ErrorText == CancelledText;
}

}  // namespace castra::client
