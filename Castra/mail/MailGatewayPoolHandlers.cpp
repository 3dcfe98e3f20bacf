// The pooled-session commands of MAIL: UpdatePooledSession (what a
// "$SESSION$" mail does), GetPooledSession (what the script function that
// acts for a mail sender asks), ListPooledSession and DeletePooledSession.
// Each works under the pooled-session lock. Tokens are credentials: they
// are answered, never logged.

#include <chrono>

#include "Castra/mail/MailSvcMod.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// The request's From, escapes removed; "parameter error" when empty.
std::string RequiredFrom(const TRequestView& Request) {
  std::string from = Dec(Request.Raw("From"));
  if (from.empty()) throw EJobAbort("parameter error");
  return from;
}

}  // namespace

void TMailSvcMod::UpdatePooledSession(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FPooledSessionMutexHandle, MAIL_LOCK_TIMEOUT);
  const std::string from = Dec(Request.Raw("From"));
  const std::string token = Dec(Request.Raw("SessionToken"));
  if (from.empty() || token.empty()) throw EJobAbort("parameter error");
  const mail::TMailPooledSessions::TUpdate done = FPooledSessions.Update(
      from, token, kovel::XmtDateTimeToStr(std::chrono::system_clock::now()));
  if (done.Replaced) Log("UpdatePooledSession: session list revised, from = " + from);
  if (!done.DroppedFrom.empty()) {
    Log("UpdatePooledSession:*WARNING* the pool holds " +
        std::to_string(mail::TMailPooledSessions::MaxEntries) +
        " sessions; the oldest was dropped, from = " + done.DroppedFrom);
  }
  Reply.Success();
}

void TMailSvcMod::GetPooledSession(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FPooledSessionMutexHandle, MAIL_LOCK_TIMEOUT);
  const mail::TMailPooledSessions::TEntry* e = FPooledSessions.Find(RequiredFrom(Request));
  if (e == nullptr) throw EJobAbort("session not found");
  Reply.Success();
  Reply.NodeEscaped("SessionToken", e->SessionToken);
  Reply.Node("LastUpdate", e->LastUpdate);
}

void TMailSvcMod::ListPooledSession(const TRequestView&, TReplyWriter& Reply) {
  Lock lock(FPooledSessionMutexHandle, MAIL_LOCK_TIMEOUT);
  Reply.Success();
  TXmlElement records = Reply.Block("List").Add("Records");
  for (const auto& e : FPooledSessions.Entries()) {
    TXmlElement item = records.Add("Item");
    item.AddEscaped("From", e.From);
    item.AddEscaped("SessionToken", e.SessionToken);
    item.Add("LastUpdate", e.LastUpdate);
  }
}

void TMailSvcMod::DeletePooledSession(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FPooledSessionMutexHandle, MAIL_LOCK_TIMEOUT);
  if (Request.Option("delete_all")) {
    FPooledSessions.Clear();
  } else if (!FPooledSessions.Delete(RequiredFrom(Request))) {
    throw EJobAbort("session not found");
  }
  Reply.Success();
}

}  // namespace castra
