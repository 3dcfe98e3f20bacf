/*
 * Carries a module's request to a server and brings the outcome back as a TSubReply, failures
 * included. Call settles the request and hands it to SendHere; CallOn picks between that path and
 * CallRemote by the host's name; CallRemote fills in port and abort and leaves the exchange to
 * SendOver. SendHere and SendOver are virtual, so a host can replace a transport while the choice
 * of route stays here.
 */
#include "Castra/core/ModuleHost.h"

#include <exception>

#include "Castra/core/AppConfig.h"
#include "Castra/core/CallAbort.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

kovel::TSubReply ParsedReply(TCallResult&& c) {
  kovel::TSubReply r;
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
      // A reply that does not parse counts as a failure even when the transport reported success.
      // An error text the transport already gave is kept.
      r.Ok = false;
      if (r.ErrorText.empty()) r.ErrorText = r.RawErrorText = "reply does not parse";
    }
  }
  return r;
}

bool TModuleHost::IsThisHost(const std::string& Name) { return kovel::IsLocalHost(Name); }

kovel::TSubReply TModuleHost::SendHere(const pugi::xml_document& Request) {
  kovel::Lines lines;
  try {
    lines = kovel::SaveLines(Request);
  } catch (const std::exception& e) {
    return kovel::TSubReply::Failed(e.what());
  }
  return ParsedReply(Send("localhost", lines));
}

kovel::TSubReply TModuleHost::SendOver(const std::string& Host, int Port, const pugi::xml_document& Request,
                                TCallAbort& Abort, bool Utf8) {
  std::vector<TCallAbort*> also = TCallAbortScope::Current();
  also.push_back(&FRemoteCalls);
  kovel::TSubReply r;
  std::string why;
  try {
    const int code = Abort.Run(
        Host, Port,
        [&](kovel::TKOVELClient& c) {
          const int rc = Utf8 ? c.CryptSendMessageUTF8(Request, r.Doc) : c.CryptSendMessage(Request, r.Doc);
          why = c.LastErrorMessage;
          return rc;
        },
        also);
    if (code != 0) {
      // A connection cut by an abort also ends with a nonzero code, so the aborts are asked before
      // the code becomes a message; otherwise a stop would read as a transport fault.
      bool aborted = Abort.Aborted();
      for (TCallAbort* a : also) aborted = aborted || a->Aborted();
      r.Doc.reset();
      return kovel::TSubReply::Failed(aborted ? std::string("call aborted")
                                              : kovel::MessageFailureText(Utf8, code, why));
    }
    return kovel::TSubReply::From(std::move(r.Doc));
  } catch (const std::exception& e) {
    return kovel::TSubReply::Failed(e.what());
  }
}

kovel::TSubReply TModuleHost::Call(const kovel::TSubRequest& Request) { return SendHere(Request.Settled()); }

kovel::TSubReply TModuleHost::CallOn(const std::string& Host, const kovel::TSubRequest& Request, int Port, TCallAbort* Abort,
                              bool Utf8) {
  // Port, Abort and Utf8 have no effect on a local call, which takes the in-process path.
  if (IsThisHost(Host)) return Call(Request);
  return CallRemote(Host, Request, Port, Abort, Utf8);
}

kovel::TSubReply TModuleHost::CallRemote(const std::string& Host, const kovel::TSubRequest& Request, int Port, TCallAbort* Abort,
                                  bool Utf8) {
  // Without an abort of its own the call goes under the thread's (a script
  // run's); SendOver adds the others.
  TCallAbort local;
  TCallAbort* abort = Abort != nullptr ? Abort : TCallAbortScope::Innermost();
  // SendOver takes a reference, so a call with no abort at hand gets local, which nothing else can
  // trigger; the aborts SendOver adds can still end it.
  return SendOver(Host, Port != 0 ? Port : Config().PortNumber, Request.Settled(), abort != nullptr ? *abort : local,
                  Utf8);
}

kovel::TSubReply CallHost(TModuleHost* Host, const kovel::TSubRequest& Request) {
  if (Host == nullptr) return kovel::TSubReply::Failed("service is not running");
  return Host->Call(Request);
}

kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<kovel::TNameValue>& Elements,
                          const std::vector<kovel::TNameValue>& Attrs) {
  return kovel::TSubRequest(Class, Command).Attrs(Attrs).Elems(Elements).Lines();
}

}  // namespace castra
