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

#include "Castra/mail/MailAddressList.h"
#include "Castra/mail/MailSvcMod.h"
#include "Castra/session/SessionRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// Addresses pass between these methods still escaped; they are decoded for the log and for the
// CP932 check.
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// Called only when a reply is due, after the fall back to the sender's address has been tried.
void NeedAddress(const std::string& Address) {
  if (Address.empty()) throw EJobAbort("reply address unknown");
}

}  // namespace

// --- reply mails ---

void TMailSvcMod::SendReplyMail(const std::string& Address, const char* Subject,
                                const std::string& SecondLine, const std::string& FirstLine,
                                bool SecondLineSecret) {
  // SecondLine comes before FirstLine in the parameters, yet the mail carries FirstLine first.
  // SecondLineSecret changes the log text alone; the mail still carries the line.
  Log(std::string("SendReplyMail: ") + Subject + " mail = " + Dec(Address) + " msg1 = " + FirstLine +
      " msg2 = " + (SecondLineSecret ? std::string("(session token)") : SecondLine));
  SendReplyLines(Address, Subject, {FirstLine, SecondLine});
}

void TMailSvcMod::SendReplyMail2(const std::string& Address, const char* Subject,
                                 const std::vector<std::string>& Lines) {
  // The lines stay out of the log, since they may hold whatever a script returned.
  Log(std::string("SendReplyMail2: ") + Subject + " mail = " + Dec(Address) + " body[...]");
  SendReplyLines(Address, Subject, Lines);
}

// Both reply methods end here. Lines are plain text, one Item each, and are escaped on the way in,
// so a caller must decode what it took from a reply first.
void TMailSvcMod::SendReplyLines(const std::string& Address, const char* Subject,
                                 const std::vector<std::string>& Lines) {
  kovel::TSubRequest q("MAIL", "SendMail");
  q.Flag("length_check", true);
  TXmlElement m = TXmlElement(q.Block("Document")).Add("Mail");
  TXmlElement header = m.Add("Header");
  // The sender's name as its mail gave it may hold what CP932 cannot.
  const std::string plain = Dec(Address), to = mail::AddressesCp932Holds(plain);
  // Address is already escaped and goes in as it came; the rewritten list is plain text and has to
  // be escaped again. A sender whose name holds an emoji before <u@h> becomes just u@h.
  if (to == plain) {
    header.Add("Recipients", Address);
  } else {
    header.AddEscaped("Recipients", to);
  }
  header.Add("From", "");
  header.Add("Cc", "");
  header.Add("Bcc", "");
  header.AddEscaped("Subject", Subject);
  header.Add("Priority", "3");
  TXmlElement records = m.Add("Body").Add("Records");
  for (const std::string& line : Lines) records.AddEscaped("Item", line);
  kovel::TSubReply sent = CallHost(Host(), q);
  if (!sent.Ok) {
    // The host's reason goes to the log only; the exception carries a fixed text.
    Log("SendReplyMail:*ERROR* " + sent.ErrorText + ", mail = " + Dec(Address));
    throw EJobAbort("SendMail failed");
  }
}

std::string TMailSvcMod::GetMailAddress(const std::string& SessionToken, const std::string& LoginName) {
  // Asks through the host for the command handled at the end by GetMailAddressBySession, where a
  // token that is not empty wins over the login name. Any failure there turns into an empty
  // string, which callers take as the sign to use the sender's address.
  kovel::TSubReply r = CallHost(Host(), kovel::TSubRequest("MAIL", "GetMailAddressBySession")
                                     .Elem("SessionToken", SessionToken)
                                     .Elem("LoginName", LoginName));
  return r.Ok ? r.Node("MailCommandReply") : std::string();
}

// --- commands ---

void TMailSvcMod::MailCommandLogin(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string from = Request.Raw("From");
  const std::string loginName = Request.Raw("LoginName");
  const bool sendReply = Request.Option("send_reply_mail");

  // A mail login comes from no terminal of ours.
  kovel::TSubRequest q("USER", "LoginUser");
  q.Elem("LoginName", loginName).Elem("Password", Request.Raw("Password")).Elem("ApplicationName", "MailCommand");
  kovel::SetPathText(q.Doc(), "Header/Sender/HostName", "");
  kovel::SetPathText(q.Doc(), "Header/Sender/MACAddr", "00-00-00-00-00-00");
  kovel::TSubReply login = CallHost(Host(), q);
  // Stays empty when the login fails. The command reports success even then, so the empty
  // SessionToken is what tells its caller.
  std::string token;
  if (login.Ok) token = login.Node("NewSessionToken");
  if (sendReply) {
    // Looked up by login name, not by the new token, so that a failed login can be answered at the
    // user's own reply address too.
    std::string address = GetMailAddress("", loginName);
    if (address.empty()) address = from;
    NeedAddress(address);
    if (login.Ok) {
      SendReplyMail(address, mail::reply::LoginSuccess.Subject, token, mail::reply::LoginSuccess.FirstLine,
                    true);
    } else {
      SendReplyMail(address, mail::reply::LoginFail.Subject, login.ErrorText,
                    mail::reply::LoginFail.FirstLine);
    }
  }
  Reply.Success();
  Reply.Node("SessionToken", token);
}

void TMailSvcMod::RunSessionCommand(const TRequestView& Request, TReplyWriter& Reply,
                                    const TSessionWork& Work, const mail::TReplyText& Success,
                                    const mail::TReplyText& Failure) {
  // The frame that script and fax commands share; only Work and the reply texts differ. Work
  // returns true when done and may add to the lines after Success.FirstLine, or returns false with
  // error set, which becomes the second line of the failure mail.
  const std::string token = Request.Raw("SessionToken");
  const bool sendReply = Request.Option("send_reply_mail");
  // Needed even when no reply is due, as Work receives the address too. A token that leads to no
  // user gives an empty one here, and the sender's address steps in.
  std::string address = GetMailAddress(token, "");
  if (address.empty()) address = Request.Raw("From");

  // Work runs only once the session is certified; a refusal goes out with the SessionFail texts
  // instead.
  kovel::TSubReply certified = CallHost(Host(), kovel::TSubRequest("SESSION", "CertifyUpdateSession").Elem("SessionToken", token));
  if (certified.Ok) {
    std::vector<std::string> lines{Success.FirstLine};
    std::string error;
    // Runs whether or not a reply was asked for; send_reply_mail decides only about the mail.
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
    SendReplyMail(address, mail::reply::SessionFail.Subject, certified.ErrorText,
                  mail::reply::SessionFail.FirstLine);
  }
  // Comes after Work and the reply mail, so the session is not ended while they run. It is done
  // for a session that failed certification too, and its result does not change the reply.
  if (Request.Option("after_logout")) {
    CallHost(Host(), kovel::TSubRequest("USER", "LogoutUser").Elem("SessionToken", token).Flag("silent", true));
  }
  Reply.Success();
}

void TMailSvcMod::MailCommandScript(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string from = Request.Raw("From");
  RunSessionCommand(
      Request, Reply,
      [&](const std::string& ReplyTo, std::vector<std::string>& Lines, std::string& Error) {
        kovel::TSubRequest q("SCRIPT", "ExecuteScript");
        q.Elem("Name", Request.Raw("Name")).Flag("result_records", true);
        TXmlElement message(q.Message());
        const pugi::xml_node given = Request.Node("List");
        // A List from the request is copied whole and its Params, if there, are extended;
        // whichever is absent is made, so the two items below always have a place.
        TXmlElement list = given ? message.Copy(given) : message.Add("List");
        pugi::xml_node params = list.Node().child("Params");
        TXmlElement p = params ? TXmlElement(params) : list.Add("Params");
        // Added after the request's own items, replacing none of them. If the user names boss@h
        // for replies and the mail came from ann@h, $REPLYTO$ is boss@h and $FROM$ ann@h; with no
        // address named, both are ann@h.
        for (const auto& [key, value] : {kovel::TNameValue{"$REPLYTO$", ReplyTo}, kovel::TNameValue{"$FROM$", from}}) {
          TXmlElement item = p.Add("Item");
          item.Add("Key", key);
          item.Add("Value", value);
        }
        kovel::TSubReply run = CallHost(Host(), q);
        if (!run.Ok) {
          Error = run.ErrorText;
          return false;
        }
        // Each record becomes one line, Key and Value with a space between: Total and 12 give
        // "Total 12". They are decoded because SendReplyLines escapes them again. Without records
        // the mail holds its first line only.
        for (pugi::xml_node item : run.Path("List/ResultRecords").children("Item")) {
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
        // Adds no lines, so the success mail is FaxSuccess.FirstLine alone.
        kovel::TSubRequest q("SERIAL", "SubmitFaxDocument");
        q.Copy(Request.Node("Document"));
        kovel::TSubReply submitted = CallHost(Host(), q);
        if (!submitted.Ok) Error = submitted.ErrorText;
        return submitted.Ok;
      },
      mail::reply::FaxSuccess, mail::reply::FaxFail);
}

void TMailSvcMod::GetMailAddressBySession(const TRequestView& Request, TReplyWriter& Reply) {
  // Works in two steps: the token or the login name gives a user's UID, and the UID gives the
  // user's document with the reply address.
  const std::string token = Request.Raw("SessionToken");
  std::string uid;
  if (!token.empty()) {
    kovel::TSubReply session = CallHost(Host(), kovel::TSubRequest("SESSION", "GetSession").Elem("SessionToken", token));
    if (!session.Ok) throw EJobAbort("GetSession failed, " + session.ErrorText);
    uid = session.Path("Document/Session/UserUID").text().get();
  } else {
    const std::string loginName = Request.Raw("LoginName");
    if (loginName.empty()) throw EJobAbort("parameter error");
    // An exact match limited to one record, so a name that merely resembles another user's does
    // not yield that user's address.
    kovel::TSubReply found = CallHost(Host(), kovel::TSubRequest("USER", "SearchUser")
                                           .Elem("LoginName", loginName)
                                           .Attr("exact_name_match", "yes")
                                           .Attr("uid_only", "yes")
                                           .Attr("maxlist", "1"));
    if (!found.Ok) throw EJobAbort("SearchUser failed, " + found.ErrorText);
    // Searches every depth below Records for the first UID element. No match gives a null node,
    // whose text is empty, and the check on uid below then aborts.
    const pugi::xml_node first = found.Path("List/Records").find_node([](pugi::xml_node n) {
      return std::string_view(n.name()) == "UID";
    });
    uid = first.text().get();
  }
  if (uid.empty()) throw EJobAbort("UserUID not found");
  kovel::TSubReply user = CallHost(Host(), kovel::TSubRequest("USER", "GetUser").Elem("UID", uid));
  if (!user.Ok) throw EJobAbort("GetUser failed, " + user.ErrorText);
  Reply.Success();
  // Empty when the user names no address; that is still a success, and GetMailAddress hands its
  // callers the same empty string as for a failure.
  Reply.Node("MailCommandReply", user.Path("Document/User/Account/MailCommandReply").text().get());
}

}  // namespace castra
