#include "Castra/core/ModuleHost.h"

#include <exception>
#include <optional>
#include <utility>

#include "Castra/core/AppConfig.h"
#include "Castra/core/CallAbort.h"
#include "kovel/KovelCall.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

TSubReply Failed(const std::string& Why) {
  TSubReply r;
  r.ErrorText = r.RawErrorText = Why;
  return r;
}

// The reply as the transport returned it, parsed once.
TSubReply Parsed(TCallResult&& c) {
  TSubReply r;
  r.Ok = c.Ok;
  r.UsedDB = std::move(c.UsedDB);
  if (!c.Ok) {
    r.RawErrorText = c.ErrorText;
    r.ErrorText = kovel::XmtReplaceXMLText(c.ErrorText, false);
  }
  if (!c.Reply.empty()) {
    try {
      kovel::LoadLines(r.Doc, c.Reply);
    } catch (const std::exception&) {
      r.Doc.reset();
      r.Ok = false;
      if (r.ErrorText.empty()) r.ErrorText = r.RawErrorText = "reply does not parse";
    }
  }
  return r;
}

// One enciphered exchange with the server on Host:Port over TCP, the
// connection registered with Abort.
TCallResult OverTcp(const std::string& Host, int Port, kovel::Lines& Request, TCallAbort& Abort, bool Utf8) {
  TCallResult r;
  try {
    int code = Abort.Run(Host, Port, [&](kovel::TKOVELClient& c) {
      return Utf8 ? c.CryptSendMessageUTF8(Request, r.Reply) : c.CryptSendMessage(Request, r.Reply);
    });
    if (code != 0) {
      r.Reply.clear();
      r.ErrorText = Abort.Aborted() ? std::string("call aborted")
                                    : std::string(Utf8 ? "KOVELClient: SendMessageUTF8() error, result = "
                                                       : "KOVELClient: SendMessage() error, result = ") +
                                          std::to_string(code);
      return r;
    }
    if (kovel::GetReplyNode("Result", r.Reply) == "Success") {
      r.Ok = true;
      r.UsedDB = kovel::GetReplyNode("UsedDB", r.Reply);
    } else {
      r.ErrorText = kovel::GetReplyNode("ErrorText", r.Reply);
    }
  } catch (const std::exception& e) {
    r.ErrorText = e.what();
  }
  return r;
}

// A request to this server on documents, without writing it as lines and
// reading it back, nor its reply: what the in-process path of the lines
// gives, for documents that come back from their lines unchanged. Nothing
// (the caller takes the lines path) for a request that might change on
// the way, or when the host has no document path.
// Request is the caller's to spend: the dispatcher may change it, and
// empty texts go from it also when the lines path is taken after all
// (they are written as nothing either way).
std::optional<TSubReply> DispatchInProcess(TModuleHost& Host, pugi::xml_document& request) {
  pugi::xml_document reply;
  if (!kovel::MakeAsReadBack(request)) return std::nullopt;
  TCallResult c;
  try {
    if (!Host.Dispatch(request, reply)) return std::nullopt;
    if (reply.document_element() && kovel::MakeAsReadBack(reply)) {
      // The reply as its lines would read back: taken as it is.
      TSubReply r;
      r.Ok = kovel::GetPathText(reply, "Reply/Result") == "Success";
      if (r.Ok) {
        r.UsedDB = kovel::GetPathText(reply, "Reply/UsedDB");
      } else {
        r.RawErrorText = kovel::GetPathText(reply, "Reply/ErrorText");
        r.ErrorText = kovel::XmtReplaceXMLText(r.RawErrorText, false);
      }
      r.Doc = std::move(reply);
      return r;
    }
    c.Ok = kovel::InProcessReply(reply, c.Reply, c.UsedDB, c.ErrorText);
  } catch (const std::exception& e) {
    c.Ok = false;
    c.ErrorText = e.what();
  } catch (...) {
    c.Ok = false;
    c.ErrorText = "unknown exception";
  }
  return Parsed(std::move(c));
}

}  // namespace

bool TModuleHost::IsThisHost(const std::string& Name) { return kovel::IsLocalHost(Name); }

TSubReply TModuleHost::Call(const TSubRequest& Request) { return CallOn("localhost", Request); }

TCallResult TModuleHost::SendOver(const std::string& Host, int Port, kovel::Lines& Request, TCallAbort& Abort,
                                  bool Utf8) {
  return OverTcp(Host, Port, Request, Abort, Utf8);
}

TSubReply TModuleHost::Call(TSubRequest&& Request) { return CallOn("localhost", std::move(Request)); }

TSubReply TModuleHost::CallOn(const std::string& Host, const TSubRequest& Request, int Port, TCallAbort* Abort,
                              bool Utf8) {
  if (IsThisHost(Host)) {
    pugi::xml_document copy;
    copy.reset(Request.Doc());
    if (std::optional<TSubReply> r = DispatchInProcess(*this, copy)) return std::move(*r);
  }
  return CallThroughLines(Host, Request, Port, Abort, Utf8);
}

TSubReply TModuleHost::CallOn(const std::string& Host, TSubRequest&& Request, int Port, TCallAbort* Abort,
                              bool Utf8) {
  if (IsThisHost(Host)) {
    if (std::optional<TSubReply> r = DispatchInProcess(*this, Request.Doc())) return std::move(*r);
  }
  return CallThroughLines(Host, Request, Port, Abort, Utf8);
}

TSubReply TModuleHost::CallThroughLines(const std::string& Host, const TSubRequest& Request, int Port,
                                        TCallAbort* Abort, bool Utf8) {
  kovel::Lines lines;
  try {
    lines = Request.Lines();
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
  // This server, and any host on its own port without an abort: the
  // host's transport.
  if (IsThisHost(Host) || (Port == 0 && Abort == nullptr && !Utf8)) return Parsed(Send(Host, lines));
  TCallAbort local;
  return Parsed(SendOver(Host, Port != 0 ? Port : Config().PortNumber, lines, Abort != nullptr ? *Abort : local, Utf8));
}

TSubReply CallHost(TModuleHost* Host, const TSubRequest& Request) {
  if (Host == nullptr) return Failed("service is not running");
  return Host->Call(Request);
}

kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<TNameValue>& Elements,
                          const std::vector<TNameValue>& Attrs) {
  return TSubRequest(Class, Command).Attrs(Attrs).Elems(Elements).Lines();
}

}  // namespace castra
