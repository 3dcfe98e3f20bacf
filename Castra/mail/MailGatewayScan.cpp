// The mail command gateway's scan: the timer, its worker thread, and
// SearchAndExecMailCommands, which lists the mailbox, publishes the number
// of mails, runs MAIL_NEW_MAIL for each mail that is new since the last
// such scan, and reads, deletes and carries out every command mail.
//
// Each step is a request to this server, run in-process on the scanning
// thread, so every step is also a MAIL command of its own. A command mail
// is gone from the mailbox once GetMail has read it, whatever becomes of
// its command; the scan stops at its first failure, leaving the command
// mails after it for the next scan.
//
// Values read from mails go into requests as element texts (the protocol's
// escapes added, markup escaped by the document writer); they never become
// markup of their own.

#include <chrono>

#include "Castra/mail/MailCommandMail.h"
#include "Castra/mail/MailSvcMod.h"

#include "Castra/core/AppConfig.h"
#include "Castra/script/EventScript.h"
#include "Castra/session/SessionRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"
#include "platform/sync/ThreadStart.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// One mail of the SearchMail listing, escapes removed.
struct TListedMail {
  std::string Subject;  // trimmed
  std::string From;
  std::string ID;
  std::string Recipients;
  std::string Priority;
  std::string TimeStamp;
  mail::TMailCommand Command = mail::TMailCommand::None;
};

std::vector<TListedMail> ReadListing(const kovel::TSubReply& Reply) {
  std::vector<TListedMail> mails;
  for (pugi::xml_node item : Reply.Path("List/Records").children("Item")) {
    auto text = [&](const char* Name) { return Dec(item.child(Name).text().get()); };
    TListedMail m;
    m.Subject = kovel::XmtTrim(text("Subject"));
    m.From = text("From");
    m.ID = text("ID");
    m.Recipients = text("Recipients");
    m.Priority = text("Priority");
    m.TimeStamp = item.child("TimeStamp").text().get();
    m.Command = mail::MailCommandOf(m.Subject);
    mails.push_back(std::move(m));
  }
  return mails;
}

bool ListedNoCase(const std::vector<std::string>& IDs, const std::string& ID) {
  for (const std::string& x : IDs) {
    if (mail::SameTextNoCase(x, ID)) return true;
  }
  return false;
}

// The lines of the mail GetMail read, escapes removed.
std::vector<std::string> BodyLines(const kovel::TSubReply& Reply) {
  std::vector<std::string> lines;
  for (pugi::xml_node item : Reply.Path("Document/Mail/Body/Records").children()) {
    if (item.type() == pugi::node_element) lines.push_back(Dec(item.text().get()));
  }
  return lines;
}

// Counts a scan in for the time it runs, so that Shutdown can wait for it.
class TScanCount {
 public:
  TScanCount(std::mutex& M, std::condition_variable& Done, int& N) : FM(M), FDone(Done), FN(N) {
    std::lock_guard<std::mutex> lk(FM);
    ++FN;
  }
  ~TScanCount() {
    std::lock_guard<std::mutex> lk(FM);
    --FN;
    FDone.notify_all();
  }

 private:
  std::mutex& FM;
  std::condition_variable& FDone;
  int& FN;
};

}  // namespace

void TMailSvcMod::MailCommandExecTimerTimer() {
  if (FStopping) return;
  try {
    if (!FWorker.Start([this] { DoMailCommands(); })) {
      Log("DoMailCommandsThread:*WARNING* the last mail scan still runs; no scan is started for this tick");
    }
  } catch (const platform::EThreadRefused& e) {
    Log("DoMailCommandsThread:*ERROR* the mail scan's thread could not be made (" + e.Reason() +
        "); no scan is started for this tick");
  }
}

void TMailSvcMod::DoMailCommands() {
  try {
    TModuleHost* host = Host();
    const bool newMail = host != nullptr && host->Config().Section<TMailFileSettings>().UseNewMailEvent;
    kovel::TSubReply r = CallHost(host, kovel::TSubRequest("MAIL", "SearchAndExecMailCommands").Flag("new_mail_event", newMail));
    if (!r.Ok) Log("DoMailCommandsThread:*ERROR* " + r.ErrorText);
  } catch (const std::exception& e) {
    Log(std::string("DoMailCommandsThread:*EXCEPTION* ") + e.what());
  }
}

void TMailSvcMod::StopGateway() {
  // No new scan; the running ones stop at their next command mail, and the
  // module stays online until they have, so that the command they are
  // carrying out still reaches this service.
  FStopping = true;
  StopModuleTimers();
  {
    std::lock_guard<std::mutex> lk(FScanMutex);
    if (FScans > 0) Log("Shutdown: waiting for the running mail scan to end");
  }
  while (!FWorker.Wait(30000)) {
    Log("Shutdown:*WARNING* the mail scan still runs after 30000 ms; waiting for it", 7);
  }
  {
    std::unique_lock<std::mutex> lk(FScanMutex);
    while (!FScanDone.wait_for(lk, std::chrono::seconds(30), [this] { return FScans == 0; })) {
      Log("Shutdown:*WARNING* a mail scan still runs after 30000 ms; waiting for it", 7);
    }
  }
  GoOffline();
  FWorker.Join();
  FPooledSessions.Clear();
  FPreviousIDList.clear();
}

void TMailSvcMod::SearchAndExecMailCommands(const TRequestView& Request, TReplyWriter& Reply) {
  TScanCount counted(FScanMutex, FScanDone, FScans);
  if (FStopping) throw EJobAbort("MAIL service is stopping");
  const bool newMailEvent = Request.Option("new_mail_event");

  kovel::TSubReply listing = CallHost(Host(), kovel::TSubRequest("MAIL", "SearchMail"));
  if (!listing.Ok) {
    NVIncGlobalParam(Host(), "$MAIL_SEARCH_ERROR_COUNT");
    throw EJobAbort("SearchMail failed, " + listing.ErrorText);
  }
  const std::string scanStamp = kovel::XmtDateTimeToStr(std::chrono::system_clock::now());
  const std::vector<TListedMail> mails = ReadListing(listing);
  NVSetGlobalParam(Host(), "$MAILBOX_COUNT", std::to_string(mails.size()));

  if (newMailEvent) {
    std::vector<std::string> previous;
    {
      Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
      previous = FPreviousIDList;
    }
    std::vector<std::string> ids;
    for (const TListedMail& m : mails) {
      ids.push_back(m.ID);
      if (ListedNoCase(previous, m.ID) || Host() == nullptr) continue;
      script::RunEventScript(*Host(), "MAIL_NEW_MAIL",
                             {{"$RECIPIENTS$", m.Recipients},
                              {"$FROM$", m.From},
                              {"$SUBJECT$", m.Subject},
                              {"$ID$", m.ID},
                              {"$PRIORITY$", m.Priority},
                              {"$MAILBOX$", std::to_string(mails.size())},
                              {"$TIMESTAMP$", m.TimeStamp},
                              {"$SCANTIMESTAMP$", scanStamp}});
    }
    Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
    FPreviousIDList = std::move(ids);
  }

  for (const TListedMail& m : mails) {
    if (m.Command == mail::TMailCommand::None) continue;
    if (FStopping) throw EJobAbort("MAIL service is stopping");
    Log("SearchAndExecMailCommands: Subject:" + m.Subject + " From:" + m.From);
    kovel::TSubReply got = CallHost(Host(), kovel::TSubRequest("MAIL", "GetMail").Elem("ID", Enc(m.ID)).Flag("after_delete", true));
    if (!got.Ok) throw EJobAbort("GetMail failed, " + got.ErrorText);
    const mail::TCommandBody body = mail::ReadCommandBody(m.Command, BodyLines(got));
    const std::vector<std::string>& lines = body.Lines;
    const std::string from = Enc(m.From);

    if (lines.size() < mail::MinBodyLines(m.Command)) {
      if (m.From.empty()) throw EJobAbort("reply address unknown");
      SendReplyMail(from, mail::reply::CommandFail.Subject, mail::MissingLinesText(m.Command),
                    mail::reply::CommandFail.FirstLine);
      continue;
    }
    // The markers of the script and fax commands.
    auto marked = [&](kovel::TSubRequest& Q) -> kovel::TSubRequest& {
      return Q.Flag("send_reply_mail", !body.NoReply).Flag("after_logout", !body.NoLogout);
    };
    std::string command;
    kovel::TSubReply done;
    switch (m.Command) {
      case mail::TMailCommand::Login: {
        command = "MailCommandLogin";
        kovel::TSubRequest q("MAIL", command);
        q.Elem("From", from).Elem("LoginName", Enc(lines[0])).Elem("Password", Enc(lines[1]));
        done = CallHost(Host(), q.Flag("send_reply_mail", true));
        break;
      }
      case mail::TMailCommand::Script: {
        command = "MailCommandScript";
        kovel::TSubRequest q("MAIL", command);
        q.Elem("From", from).Elem("SessionToken", lines[0]).Elem("Name", lines[1]);
        TXmlElement params = TXmlElement(q.Block("List")).Add("Params");
        for (std::size_t i = 2; i < lines.size(); ++i) {
          std::string key, value;
          if (!mail::SplitStrBySpace(lines[i], key, value)) continue;
          TXmlElement item = params.Add("Item");
          item.AddEscaped("Key", key);
          item.AddEscaped("Value", value);
        }
        done = CallHost(Host(), marked(q));
        break;
      }
      case mail::TMailCommand::Session:
        command = "UpdatePooledSession";
        done = CallHost(Host(), kovel::TSubRequest("MAIL", command).Elem("From", from).Elem("SessionToken", lines[0]));
        break;
      case mail::TMailCommand::Fax: {
        command = "MailCommandFax";
        kovel::TSubRequest q("MAIL", command);
        q.Elem("From", from).Elem("SessionToken", lines[0]);
        TXmlElement fax = TXmlElement(q.Block("Document")).Add("Fax");
        fax.Add("Header").AddEscaped("RecipientFax", lines[1]);
        TXmlElement records = fax.Add("Body").Add("Records");
        for (std::size_t i = 2; i < lines.size(); ++i) records.AddEscaped("Item", lines[i]);
        done = CallHost(Host(), marked(q));
        break;
      }
      case mail::TMailCommand::None:
        break;
    }
    if (!done.Ok) throw EJobAbort(command + " failed, " + done.ErrorText);
  }
  Reply.Success();
}

void TMailSvcMod::ClearPreviousMailIDList(const TRequestView&, TReplyWriter& Reply) {
  Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
  FPreviousIDList.clear();
  Reply.Success();
}

}  // namespace castra
