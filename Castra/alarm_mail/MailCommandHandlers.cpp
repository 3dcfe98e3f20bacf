// The commands a command mail turns into: MailCommandLogin,
// MailCommandScript and MailCommandFax, the reply address look-up
// GetMailAddressBySession, and the reply mails they send.
//
// A failed login, session check, script run or fax submission is answered
// by reply mail, and the command still succeeds; it fails only when a
// reply is due and no address is known ("reply address unknown") or the
// reply mail cannot be sent ("SendMail failed"). A reply goes to the
// address the user's document names for mail command replies, else to the
// sender.
//
// Credentials stay out of the event log: the password of a login mail is
// never logged nor mailed back, and the session token a login mails back
// is not logged.

#include "Castra/alarm_mail/MailSvcMod.h"
#include "Castra/sessions/SessionRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// Turns escaped XML text back into plain characters. Values taken from requests and replies are
// still escaped, so they pass through here before they reach the log or a mail line, which
// AddEscaped escapes again.
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

std::string ReplyText(const kovel::Lines& Reply, std::string_view Path) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, Reply);
  return kovel::GetPathText(doc, Path);
}

// Called only where a reply is due, so a command without send_reply_mail also runs when no address
// is known.
void NeedAddress(const std::string& Address) {
  if (Address.empty()) throw EJobAbort("reply address unknown");
}

}  // namespace

// --- reply mails ---

void TMailSvcMod::SendReplyMail(const std::string& Address, const char* Subject,
                                const std::string& SecondLine, const std::string& FirstLine,
                                bool SecondLineSecret) {
  // FirstLine is logged in every case, so a secret may only travel in SecondLine, with
  // SecondLineSecret set.
  Log(std::string("SendReplyMail: ") + Subject + " mail = " + Dec(Address) + " msg1 = " + FirstLine +
      " msg2 = " + (SecondLineSecret ? std::string("(session token)") : SecondLine));
  // The mail shows FirstLine above SecondLine, the reverse of the parameter order.
  SendReplyLines(Address, Subject, {FirstLine, SecondLine});
}

void TMailSvcMod::SendReplyMail2(const std::string& Address, const char* Subject,
                                 const std::vector<std::string>& Lines) {
  // The lines may hold script results, so only a placeholder for them goes into the log.
  Log(std::string("SendReplyMail2: ") + Subject + " mail = " + Dec(Address) + " body[...]");
  SendReplyLines(Address, Subject, Lines);
}

// Sends through the service's own SendMail command, so a reply passes the same checks and SMTP
// lock as a requested mail. Address goes in with Add, in the escaped form it arrived in, while the
// subject and lines are plain text and need AddEscaped.
void TMailSvcMod::SendReplyLines(const std::string& Address, const char* Subject,
                                 const std::vector<std::string>& Lines) {
  // With length_check a subject whose encoded form exceeds MAX_SUBJECT_LENGTH (75) fails the call,
  // so the fixed reply subjects must stay within it.
  TCallResult sent = SelfCall(
      Host(), "MAIL", "SendMail", {}, {{"length_check", "yes"}}, [&](TXmlElement Message) {
        TXmlElement m = Message.Add("Document").Add("Mail");
        TXmlElement header = m.Add("Header");
        header.Add("Recipients", Address);
        // An empty From leaves the sender to the MyMailAddress setting.
        header.Add("From", "");
        header.Add("Cc", "");
        header.Add("Bcc", "");
        header.AddEscaped("Subject", Subject);
        header.Add("Priority", "3");
        TXmlElement records = m.Add("Body").Add("Records");
        for (const std::string& line : Lines) records.AddEscaped("Item", line);
      });
  if (!sent.Ok) {
    // The cause is kept only in the log; the exception carries a fixed text.
    Log("SendReplyMail:*ERROR* " + Dec(sent.ErrorText) + ", mail = " + Dec(Address));
    throw EJobAbort("SendMail failed");
  }
}

// Callers fill one of the two arguments and leave the other empty. Any failure of the look-up
// becomes an empty string, which tells the caller to fall back to the sender's address.
std::string TMailSvcMod::GetMailAddress(const std::string& SessionToken, const std::string& LoginName) {
  TCallResult r = SelfCall(Host(), "MAIL", "GetMailAddressBySession",
                           {{"SessionToken", SessionToken}, {"LoginName", LoginName}});
  return r.Ok ? ReplyText(r.Reply, "Reply/MailCommandReply") : std::string();
}

// --- commands ---

void TMailSvcMod::MailCommandLogin(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string from = Request.Raw("From");
  const std::string loginName = Request.Raw("LoginName");
  const bool sendReply = Request.Option("send_reply_mail");

  // A mail login comes from no terminal of ours.
  kovel::Lines request = BuildRequest(
      "USER", "LoginUser",
      {{"LoginName", loginName}, {"Password", Request.Raw("Password")}, {"ApplicationName", "MailCommand"}});
  kovel::SetRequestHeaderSender("", "00-00-00-00-00-00", request);
  TCallResult login;
  if (Host() != nullptr) {
    login = Host()->Send("localhost", request);
  } else {
    // Without a host nothing is sent, and this text takes the place of the login error in the
    // failure mail.
    login.ErrorText = "service is not running";
  }
  std::string token;
  if (login.Ok) token = ReplyText(login.Reply, "Reply/NewSessionToken");
  if (sendReply) {
    // The look-up goes by login name because a failed login has no session. For an unknown name
    // the search yields no UID, the look-up fails, the address comes back empty and the reply goes
    // to From.
    std::string address = GetMailAddress("", loginName);
    if (address.empty()) address = from;
    NeedAddress(address);
    if (login.Ok) {
      SendReplyMail(address, mail::reply::LoginSuccess.Subject, token, mail::reply::LoginSuccess.FirstLine,
                    true);
    } else {
      SendReplyMail(address, mail::reply::LoginFail.Subject, Dec(login.ErrorText),
                    mail::reply::LoginFail.FirstLine);
    }
  }
  Reply.Success();
  // The command answers success either way, so an empty token is how its caller recognises a
  // failed login.
  Reply.Node("SessionToken", token);
}

// The frame shared by the script and fax commands: find the address, certify the session, run
// Work, mail the outcome, log out if asked. Work returns true after adding any result lines, or
// false with Error set to the text for the failure mail.
void TMailSvcMod::RunSessionCommand(const TRequestView& Request, TReplyWriter& Reply,
                                    const TSessionWork& Work, const mail::TReplyText& Success,
                                    const mail::TReplyText& Failure) {
  const std::string token = Request.Raw("SessionToken");
  const bool sendReply = Request.Option("send_reply_mail");
  // Looked up even when no reply is due, because Work receives the address too, and before the
  // logout below, while the token still names a session. An empty token makes the look-up fail
  // with "parameter error", so From is used.
  std::string address = GetMailAddress(token, "");
  if (address.empty()) address = Request.Raw("From");

  TCallResult certified = SelfCall(Host(), "SESSION", "CertifyUpdateSession", {{"SessionToken", token}});
  if (certified.Ok) {
    // The first line is in place before Work runs, so Work must append to the list and not replace
    // it.
    std::vector<std::string> lines{Success.FirstLine};
    std::string error;
    const bool done = Work(address, lines, error);
    if (sendReply) {
      NeedAddress(address);
      if (done) {
        SendReplyMail2(address, Success.Subject, lines);
      } else {
        SendReplyMail(address, Failure.Subject, error, Failure.FirstLine);
      }
    }
  } else if (sendReply) {
    NeedAddress(address);
    SendReplyMail(address, mail::reply::SessionFail.Subject, Dec(certified.ErrorText),
                  mail::reply::SessionFail.FirstLine);
  }
  // Runs whether or not the session was certified or Work succeeded. Its result is dropped, so a
  // failed logout does not change the answer.
  if (Request.Option("after_logout")) {
    SelfCall(Host(), "USER", "LogoutUser", {{"SessionToken", token}}, {{"silent", "yes"}});
  }
  Reply.Success();
}

void TMailSvcMod::MailCommandScript(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string from = Request.Raw("From");
  // The work refers to Request and from by reference, which holds because RunSessionCommand calls
  // it before returning.
  RunSessionCommand(
      Request, Reply,
      [&](const std::string& ReplyTo, std::vector<std::string>& Lines, std::string& Error) {
        TCallResult run = SelfCall(
            Host(), "SCRIPT", "ExecuteScript", {{"Name", Request.Raw("Name")}}, {{"result_records", "yes"}},
            [&](TXmlElement Message) {
              const pugi::xml_node given = Request.Node("List");
              TXmlElement list = given ? Message.Copy(given) : Message.Add("List");
              // An existing Params is extended rather than joined by a second one: a request with
              // one parameter sends three items, its own first, then $REPLYTO$ and $FROM$.
              pugi::xml_node params = list.Node().child("Params");
              TXmlElement p = params ? TXmlElement(params) : list.Add("Params");
              for (const auto& [key, value] : {TNameValue{"$REPLYTO$", ReplyTo}, TNameValue{"$FROM$", from}}) {
                TXmlElement item = p.Add("Item");
                item.Add("Key", key);
                item.Add("Value", value);
              }
            });
        if (!run.Ok) {
          Error = Dec(run.ErrorText);
          return false;
        }
        pugi::xml_document doc;
        kovel::LoadLines(doc, run.Reply);
        // Each record becomes one mail line, so Key "Total" with Value "12" reads "Total 12".
        // Without records the mail holds only its first line.
        for (pugi::xml_node item : kovel::FindPath(doc, "List/ResultRecords").children("Item")) {
          Lines.push_back(Dec(item.child("Key").text().get()) + " " + Dec(item.child("Value").text().get()));
        }
        return true;
      },
      mail::reply::ScriptSuccess, mail::reply::ScriptFail);
}

void TMailSvcMod::MailCommandFax(const TRequestView& Request, TReplyWriter& Reply) {
  RunSessionCommand(
      Request, Reply,
      [&](const std::string&, std::vector<std::string>&, std::string& Error) {
        // No result lines are added, so the success mail is the fixed first line alone. A request
        // without a Document is still submitted, and SubmitFaxDocument decides the outcome.
        TCallResult submitted =
            SelfCall(Host(), "SERIAL", "SubmitFaxDocument", {}, {}, [&](TXmlElement Message) {
              const pugi::xml_node document = Request.Node("Document");
              if (document) Message.Copy(document);
            });
        if (!submitted.Ok) Error = Dec(submitted.ErrorText);
        return submitted.Ok;
      },
      mail::reply::FaxSuccess, mail::reply::FaxFail);
}

// Finds the user's UID from the session or, only when the token is empty, from the login name,
// then reads the address from the user's document. A token that fails is not retried by name.
void TMailSvcMod::GetMailAddressBySession(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string token = Request.Raw("SessionToken");
  std::string uid;
  if (!token.empty()) {
    TCallResult session = SelfCall(Host(), "SESSION", "GetSession", {{"SessionToken", token}});
    if (!session.Ok) throw EJobAbort("GetSession failed, " + Dec(session.ErrorText));
    uid = ReplyText(session.Reply, "Document/Session/UserUID");
  } else {
    const std::string loginName = Request.Raw("LoginName");
    if (loginName.empty()) throw EJobAbort("parameter error");
    TCallResult found = SelfCall(Host(), "USER", "SearchUser", {{"LoginName", loginName}},
                                 {{"exact_name_match", "yes"}, {"uid_only", "yes"}, {"maxlist", "1"}});
    if (!found.Ok) throw EJobAbort("SearchUser failed, " + Dec(found.ErrorText));
    pugi::xml_document doc;
    kovel::LoadLines(doc, found.Reply);
    // Searches all levels below Records, so the UID may stand directly there or inside an item.
    // With no match the node is null and its text empty, which the check below catches.
    const pugi::xml_node first = kovel::FindPath(doc, "List/Records").find_node([](pugi::xml_node n) {
      return std::string_view(n.name()) == "UID";
    });
    uid = first.text().get();
  }
  if (uid.empty()) throw EJobAbort("UserUID not found");
  TCallResult user = SelfCall(Host(), "USER", "GetUser", {{"UID", uid}});
  if (!user.Ok) throw EJobAbort("GetUser failed, " + Dec(user.ErrorText));
  Reply.Success();
  // A user without a reply address still gets a success with an empty node; GetMailAddress passes
  // that on as "no address".
  Reply.Node("MailCommandReply", ReplyText(user.Reply, "Document/User/Account/MailCommandReply"));
}

}  // namespace castra
