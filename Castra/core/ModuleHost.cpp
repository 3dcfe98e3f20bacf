#include "Castra/core/ModuleHost.h"

#include <exception>

#include "Castra/core/AppConfig.h"
#include "Castra/core/CallAbort.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

TSubReply Failed(const std::string& Why) {
  TSubReply r;
  r.ErrorText = r.RawErrorText = Why;
  return r;
}

}  // namespace

TSubReply ParsedReply(TCallResult&& c) {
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

bool TModuleHost::IsThisHost(const std::string& Name) { return kovel::IsLocalHost(Name); }

TSubReply TModuleHost::SendHere(const pugi::xml_document& Request) {
  kovel::Lines lines;
  try {
    lines = kovel::SaveLines(Request);
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
  return ParsedReply(Send("localhost", lines));
}

TSubReply TModuleHost::SendOver(const std::string& Host, int Port, const pugi::xml_document& Request,
                                TCallAbort& Abort, bool Utf8) {
  std::vector<TCallAbort*> also = TCallAbortScope::Current();
  also.push_back(&FRemoteCalls);
  TSubReply r;
  try {
    const int code = Abort.Run(
        Host, Port,
        [&](kovel::TKOVELClient& c) {
          return Utf8 ? c.CryptSendMessageUTF8(Request, r.Doc) : c.CryptSendMessage(Request, r.Doc);
        },
        also);
    if (code != 0) {
      bool aborted = Abort.Aborted();
      for (TCallAbort* a : also) aborted = aborted || a->Aborted();
      r.Doc.reset();
      return Failed(aborted ? std::string("call aborted")
                            : std::string(Utf8 ? "KOVELClient: SendMessageUTF8() error, result = "
                                               : "KOVELClient: SendMessage() error, result = ") +
                                  std::to_string(code));
    }
    return TSubReply::From(std::move(r.Doc));
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

TSubReply TModuleHost::Call(const TSubRequest& Request) { return SendHere(Request.Settled()); }

TSubReply TModuleHost::CallOn(const std::string& Host, const TSubRequest& Request, int Port, TCallAbort* Abort,
                              bool Utf8) {
  if (IsThisHost(Host)) return Call(Request);
  return CallRemote(Host, Request, Port, Abort, Utf8);
}

TSubReply TModuleHost::CallRemote(const std::string& Host, const TSubRequest& Request, int Port, TCallAbort* Abort,
                                  bool Utf8) {
  // Without an abort of its own the call goes under the thread's (a script
  // run's); SendOver adds the others.
  TCallAbort local;
  TCallAbort* abort = Abort != nullptr ? Abort : TCallAbortScope::Innermost();
  return SendOver(Host, Port != 0 ? Port : Config().PortNumber, Request.Settled(), abort != nullptr ? *abort : local,
                  Utf8);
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
