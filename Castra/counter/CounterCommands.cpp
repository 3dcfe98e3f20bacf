/*
 * Holds the steps that counter services share, with the service's own parts passed in as
 * callbacks: Finish ends a reserved transaction, and Call sends a sub-request. Both handlers write
 * their success reply only after the callbacks have returned. Failures leave either through
 * Reply.Fail or as an EJobAbort carrying the text for the caller.
 */
#include "Castra/counter/CounterCommands.h"

#include <cstdint>
#include <exception>

#include "Castra/core/JobAbort.h"
#include "Castra/data/StoreValues.h"
#include "kovel/KovelTools.h"

namespace castra {

void FinishDelayedRequest(const TRequestView& Request, TReplyWriter& Reply,
                          const std::function<void(TPoolTicket)>& Finish) {
  std::int32_t ticket;
  if (!TryReadInt32(Request.Raw("UsedDB"), ticket)) {
    Reply.Fail("Invalid session index");
    return;
  }
  // -1 names no reservation: a request that never reserved a session.
  if (ticket == -1) {
    Reply.Fail("");
    return;
  }
  Finish(ticket);
  Reply.Success();
  Reply.Node("UsedDB", ticket);
}

kovel::TSubReply CallWithBackup(TModuleHost& Host, const std::string& OnHost, const std::string& Module,
                         const std::string& Command, bool Delay, std::vector<kovel::TNameValue> Elements,
                         const std::string& MessageBackup) {
  kovel::TSubRequest q(Module, Command);
  // MessageBackup goes in last, so it replaces an element of the same name in Elements.
  q.Elems(Elements).Elem("MessageBackup", MessageBackup);
  if (Delay) q.Attr("transaction", "delay");
  return Host.CallOn(OnHost, q);
}

std::string ThroughEscaping(const std::string& Text) {
  return kovel::XmtReplaceXMLText(kovel::XmtReplaceXMLText(Text, true), false);
}

void ReadCounterPair(const TRequestView& Request, TReplyWriter& Reply, const std::string& Name,
                     const char* const (&Commands)[2], const TCounterCall& Call,
                     const std::function<void(const std::string&)>& Log) {
  const std::string host[2] = {Request.Raw("Server1"), Request.Raw("Server2")};
  const std::string msgBackup = Request.Raw("MessageBackup");
  std::string counter[2], db[2], errorText;
  try {
    for (int j = 0; j < 2; ++j) {
      kovel::TSubReply r = Call(host[j], Commands[j], true, {}, msgBackup);
      errorText = r.ErrorText;
      // The text stays empty here because errorText already holds the sub-request's own.
      if (!r.Ok) throw EJobAbort("");
      db[j] = r.UsedDB;
      counter[j] = r.Node("Counter");
      Log(Name + ": Job#" + std::to_string(j) + " transaction completed.");
    }
  } catch (const std::exception& e) {
    // The sub-request's text comes first. The exception's message is used only when there is none,
    // as when Call itself throws on the first server.
    if (errorText.empty() && *e.what() != '\0') errorText = ThroughEscaping(e.what());
    Log(Name + ": exception hander (EJOBABORT) started.");
    throw EJobAbort(errorText);
  }
  // Reached only when both reads succeeded, so the reply never carries one counter alone.
  Reply.Success();
  Reply.Node("Counter1", counter[0]);
  Reply.Node("Counter2", counter[1]);
  Reply.Node("Server1DB", db[0]);
  Reply.Node("Server2DB", db[1]);
}

}  // namespace castra
