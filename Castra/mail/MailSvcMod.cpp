/*
 * Holds the MAIL module's start and stop and its handlers for sending, listing, fetching and
 * deleting mails. SettingsFromConfig fills the settings, Startup stores them and opens the
 * mutexes, and the handlers rely on both. SendMail works under the SMTP mutex, while the three
 * mailbox handlers share the POP mutex and so take turns. Each of those opens its own POP3
 * session, and if it raises, the client's destructor ends the session. Mails are identified
 * between requests by Message-ID, because a message number holds for one session only.
 */
#include "Castra/mail/MailSvcMod.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Castra/mail/MailAddressList.h"
#include "Castra/mail/MailHeaderText.h"
#include "Castra/mail/MailJConvert.h"
#include "Castra/mail/MailOutgoing.h"
#include "Castra/mail/MailReceived.h"
#include "Castra/core/AppConfig.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

// Takes the protocol's escaping off a request text; Enc, with the opposite flag, puts it on.
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }
// A received text as a listing item carries it: in the protocol's
// escaping, which the serialiser escapes once more on purpose (the
// listing's texts are measured before they are written).
std::string Enc(const std::string& Utf8) { return kovel::XmtReplaceXMLText(Utf8, true); }

std::string HeaderField(const TRequestView& Request, const char* Name) {
  return Dec(Request.Path(std::string("Document/Mail/Header/") + Name));
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Priority as the request gives it, converted: empty is 3; a text that is
// no whole number fails with the conversion's message. A number too large
// for the conversion counts as out of range, which the caller refuses
// after the recipients and the sender.
std::int64_t ReadPriority(const std::string& Text) {
  if (Text.empty()) return 3;
  try {
    return TRequestView::ParseInt(Text, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), "Priority");
  } catch (const ERequestValue& e) {
    // The two failures are told apart only by these words in the message, so a change to
    // ParseInt's wording would change which one is passed on.
    if (std::string(e.what()).find("out of range") == std::string::npos) throw;
    // Zero lies outside 1 to 5, so the range test in SendMail refuses it.
    return 0;
  }
}

// One received mail's listing item (SearchMail), read from its header
// lines: the element names and their texts, in order.
std::vector<std::pair<const char*, std::string>> ListItem(const kovel::Lines& Header) {
  // The ID is taken raw from the header and so is converted from CP932 here. SearchMail adds up
  // the sizes of these finished texts, so any escaping has to be done by now.
  return {{"TimeStamp", kovel::XmtReplaceXMLText(mail::MailTimeStamp(Header), true)},
          {"From", Enc(mail::GetHeaderStringUtf8("From", Header))},
          {"Recipients", Enc(mail::GetHeaderStringUtf8("To", Header))},
          {"Subject", Enc(mail::GetHeaderStringUtf8("Subject", Header))},
          {"Priority", std::to_string(mail::MailPriority(Header))},
          {"ID", Enc(platform::Cp932ToUtf8(mail::MailMessageID(Header)))}};
}

}  // namespace

TMailSvcMod::TMailSvcMod() : TServiceModule("MAIL") {
  // Quiet: the mail commands answer their failures without a log line.
  constexpr THandlerLog quiet{nullptr, 0, true};
  // SearchMail is the one entry without quiet, so it keeps the default log settings.
  RegisterHandlers<TMailSvcMod>({
      {"SendMail", &TMailSvcMod::SendMail, quiet},
      {"SearchMail", &TMailSvcMod::SearchMail},
      {"GetMail", &TMailSvcMod::GetMail, quiet},
      {"DeleteMail", &TMailSvcMod::DeleteMail, quiet},
      {"SearchAndExecMailCommands", &TMailSvcMod::SearchAndExecMailCommands, quiet},
      {"MailCommandLogin", &TMailSvcMod::MailCommandLogin, quiet},
      {"MailCommandScript", &TMailSvcMod::MailCommandScript, quiet},
      {"MailCommandFax", &TMailSvcMod::MailCommandFax, quiet},
      {"GetMailAddressBySession", &TMailSvcMod::GetMailAddressBySession, quiet},
      {"UpdatePooledSession", &TMailSvcMod::UpdatePooledSession, quiet},
      {"GetPooledSession", &TMailSvcMod::GetPooledSession, quiet},
      {"ListPooledSession", &TMailSvcMod::ListPooledSession, quiet},
      {"DeletePooledSession", &TMailSvcMod::DeletePooledSession, quiet},
      {"ClearPreviousMailIDList", &TMailSvcMod::ClearPreviousMailIDList, quiet},
  });
}

// Copies the file's values into the module's own settings. The timer minutes are held to 1 through
// 35000: the default of 5 gives 300000 ms, zero or less gives one minute, and 35000 gives
// 2100000000 ms, just under the int limit of 2147483647.
TMailSettings TMailSvcMod::SettingsFromConfig(const TServerSettings& Settings) {
  const TMailFileSettings& Config = Settings.Section<TMailFileSettings>();
  TMailSettings s;
  s.MyMailAddress = Config.MyMailAddress;
  s.Smtp.Host = Config.SMTPServerHost;
  s.Smtp.Port = Config.SMTPServerPort;
  s.Pop3.Host = Config.POPServerHost;
  s.Pop3.Port = Config.POPServerPort;
  s.Pop3.UserName = Config.POPUserName;
  s.Pop3.Password = Config.POPPassword;
  s.UseMailCheck = Config.UseMailCheck;
  // Minutes; the timer's interval must stay a positive int of milliseconds.
  s.MailCheckIntervalMs = std::clamp(Config.MailCommandExecTimerInterval, 1, 35000) * 60000;
  s.SearchListLimit = Config.SearchListLimit;
  return s;
}

void TMailSvcMod::StartupFromConfig(TModuleHost& Host) {
  // The host is attached first because Startup asks Host() whether it can set up the timer.
  AttachHost(Host);
  Startup(SettingsFromConfig(Host.Config()), Host.OwnerName());
}

void TMailSvcMod::Startup(const TMailSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  OpenModuleMutex(FSMTPMutexHandle, "SMTPMutex");
  OpenModuleMutex(FPOPMutexHandle, "POPMutex");
  OpenModuleMutex(FPooledSessionMutexHandle, "PooledSessionMutex");
  FSettings = Settings;
  // The stop flag, the pooled sessions and the earlier mail IDs are reset, so a start after a
  // Shutdown carries nothing over from the run before.
  FStopping = false;
  FPooledSessions.Clear();
  FPreviousIDList.clear();
  // Without a host the module still starts, but has no mail check.
  if (FSettings.UseMailCheck && Host() != nullptr) {
    AddModuleTimer(FSettings.MailCheckIntervalMs, [this] { MailCommandExecTimerTimer(); });
    Log("MailCheck timer started (for mail commands)");
  }
  // Comes after the mutexes are open and the settings stored, since the handlers need both.
  SetOnline(true);
  Log("MAIL startup...");
}

void TMailSvcMod::Shutdown() {
  // The gateway stops before the mutex handles close, the reverse of the order in Startup.
  StopGateway();
  FSMTPMutexHandle.Close();
  FPOPMutexHandle.Close();
  FPooledSessionMutexHandle.Close();
  Log("MAIL shutdown.");
}

void TMailSvcMod::SendMail(const TRequestView& Request, TReplyWriter& Reply) {
  // Held until the method returns, the SMTP exchange included, so mails go out one at a time. All
  // checks below run before the server is contacted, and a refused request sends nothing.
  Lock lock(FSMTPMutexHandle, MAIL_LOCK_TIMEOUT);
  const std::string recipients = HeaderField(Request, "Recipients");
  std::string from = HeaderField(Request, "From");
  const std::string cc = HeaderField(Request, "Cc");
  const std::string bcc = HeaderField(Request, "Bcc");
  const std::string subject = HeaderField(Request, "Subject");
  const std::string priorityText = Request.Path("Document/Mail/Header/Priority");
  const bool lengthCheck = Request.Option("length_check");

  // The configured address goes through Dec just as a request field does.
  if (from.empty()) from = Dec(FSettings.MyMailAddress);
  // A priority that is no number raises here, ahead of the test for missing recipients; a number
  // out of range waits for its turn below.
  const std::int64_t priority = ReadPriority(priorityText);
  if (recipients.empty()) throw EJobAbort("Recipients are null");
  if (from.empty()) throw EJobAbort("From is null");
  if (priority < 1 || priority > 5) throw EJobAbort("invalid priority number");
  for (const std::string* v :
       std::initializer_list<const std::string*>{&recipients, &from, &cc, &bcc, &subject}) {
    // A line break would let the value start a header line of its own in the composed mail. Body
    // lines are not held to this, as they may contain breaks.
    if (HasLineBreak(*v)) throw EJobAbort("invalid header value");
  }
  // The mail goes in ISO-2022-JP, made from the CP932 form of each text: a
  // character CP932 lacks would arrive as "?", and is refused instead.
  kovel::Lines body;
  for (const std::string& line : Request.List("Document/Mail/Body/Records")) body.push_back(Dec(line));
  {
    // Bcc is left out because it goes into the envelope only and never into the converted text.
    const std::pair<const char*, const std::string*> texts[] = {
        {"Recipients", &recipients}, {"From", &from}, {"Cc", &cc}, {"Subject", &subject}};
    // Only the reason for a refusal is used; the converted text is overwritten each time, and the
    // mail is composed from the UTF-8 texts.
    std::string cp932;
    for (const auto& [what, text] : texts) {
      if (std::string why = platform::Utf8ToCp932OrWhy(*text, cp932, what); !why.empty()) throw EJobAbort(why);
    }
    for (const std::string& line : body) {
      if (std::string why = platform::Utf8ToCp932OrWhy(line, cp932, "the body"); !why.empty()) throw EJobAbort(why);
    }
  }

  mail::TMailOutgoing m;
  m.From = from;
  m.To = mail::ParseMailAddressList(recipients);
  m.Cc = mail::ParseMailAddressList(cc);
  const std::vector<mail::TMailAddress> blind = mail::ParseMailAddressList(bcc);
  // The envelope needs the bare address, so From is parsed here, while m.From keeps the full text
  // for the header.
  const std::vector<mail::TMailAddress> sender = mail::ParseMailAddressList(from);
  // The test further up saw only the text; this one makes sure that parsing it gave at least one
  // entry.
  if (m.To.empty()) throw EJobAbort("Recipients are null");
  if (sender.empty() || sender.front().Addr.empty()) throw EJobAbort("From is null");
  m.Subject = subject;
  // The limit applies to the subject as CreateHeaderString2 encodes it, not to its length in
  // UTF-8, and only when the request asks for the check.
  if (lengthCheck &&
      mail::CreateHeaderString2(platform::Utf8ToCp932(subject)).size() > MAX_SUBJECT_LENGTH)
    throw EJobAbort("invalid subject length");
  m.Priority = static_cast<int>(priority);
  m.Body = std::move(body);

  // The envelope: every address of To, Cc and Bcc once.
  std::vector<std::string> rcpt;
  for (const auto* list :
       std::initializer_list<const std::vector<mail::TMailAddress>*>{&m.To, &m.Cc, &blind}) {
    for (const mail::TMailAddress& a : *list) {
      if (a.Addr.empty()) continue;
      // Compared exactly, letter case included. With a@x and b@x in To and a@x again in Cc, the
      // server gets two recipients, in order of first appearance.
      if (std::none_of(rcpt.begin(), rcpt.end(), [&](const std::string& r) { return r == a.Addr; }))
        rcpt.push_back(a.Addr);
    }
  }
  const std::string text =
      mail::ComposeMailText(m, std::chrono::system_clock::now(), kovel::XmtGetHostName());
  mail::SmtpSendMail(FSettings.Smtp, sender.front().Addr, rcpt, text);
  // Reached only when the exchange went through, since SmtpSendMail raises otherwise.
  Reply.Success();
}

void TMailSvcMod::SearchMail(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
  mail::TMailPop3Client pop(FSettings.Pop3);
  pop.Connect();
  const int count = pop.MessageCount();
  // The list is built in a document of its own, so a failure halfway leaves no partial list in the
  // reply.
  pugi::xml_document list;
  TXmlElement records = TXmlElement(list.append_child("List")).Add("Records");
  kovel::Lines header;
  // Anyone who can send to the mailbox decides what it holds: the list
  // stops at its item limit and at its byte budget, and says so.
  const int limit = std::max(1, FSettings.SearchListLimit);
  std::size_t held = 0;
  int listed = 0;
  bool cut = false;
  for (int i = 1; i <= count; ++i) {
    // Tested with a further mail at hand, so a mailbox of exactly limit mails is not reported as
    // cut; with a limit of 5000, the mail numbered 5001 sets the flag.
    if (listed >= limit) {
      cut = true;
      break;
    }
    // A refused header fails the whole request here, whereas GetMail and DeleteMail pass over such
    // a mail.
    if (!pop.RetrieveHeader(i, header)) throw EJobAbort("POP3 RetrieveHeader failed");
    auto fields = ListItem(header);
    std::size_t bytes = 0;
    for (const auto& f : fields) bytes += f.second.size();
    // Tested before the item is added, so held never exceeds the budget. The first mail that does
    // not fit ends the list, even if a later one would.
    if (held + bytes > FSettings.SearchListBytes) {
      cut = true;
      break;
    }
    held += bytes;
    TXmlElement item = records.Add("Item");
    for (const auto& f : fields) item.Add(f.first, f.second);
    ++listed;
  }
  pop.Disconnect();
  if (cut) {
    Log("SearchMail:*WARNING* the list is cut at " + std::to_string(listed) + " of " + std::to_string(count) +
        " mails (at most " + std::to_string(limit) + " mails and " + std::to_string(FSettings.SearchListBytes) +
        " bytes of header texts)");
  }
  Reply.Success();
  // Written only for a cut list, so its absence tells the caller that the list is complete.
  if (cut) Reply.Node("BreakList", "True");
  Reply.CopyBlock(list.document_element());
}

void TMailSvcMod::GetMail(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string rawID = Request.Raw("ID");
  const bool afterDelete = Request.Option("after_delete");
  Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
  if (rawID.empty()) throw EJobAbort("ID is null");
  const std::string id = Dec(rawID);

  mail::TMailPop3Client pop(FSettings.Pop3);
  pop.Connect();
  const int count = pop.MessageCount();
  // POP3 numbers its mails from 1, so 0 can stand for not found.
  int found = 0;
  kovel::Lines lines;
  for (int i = 1; i <= count; ++i) {
    // The loop runs on after a match, so of several mails with the same ID the one with the
    // highest number is taken. A mail whose header is refused is skipped.
    if (pop.RetrieveHeader(i, lines) && mail::MailMessageID(lines) == id) found = i;
  }
  if (found == 0) throw EJobAbort("ID not found");
  // Replaces the header lines left from the search with the whole mail; the header fields below
  // are read from these lines too.
  if (!pop.RetrieveRaw(found, lines)) throw EJobAbort("POP3 Retrieve failed");

  // Decoded before any deletion, so a conversion error raised here leaves the mail in the mailbox.
  const mail::TMailContent content = mail::ReadMailContent(lines);
  pugi::xml_document doc;
  TXmlElement m = TXmlElement(doc.append_child("Document")).Add("Mail");
  TXmlElement header = m.Add("Header");
  header.AddEscaped("TimeStamp", content.TimeStamp);
  header.AddEscaped("From", mail::GetHeaderStringUtf8("From", lines));
  header.AddEscaped("Recipients", mail::GetHeaderStringUtf8("To", lines));
  header.AddEscaped("Cc", mail::GetHeaderStringUtf8("Cc", lines));
  header.AddEscaped("Subject", mail::GetHeaderStringUtf8("Subject", lines));
  header.Add("Priority", mail::MailPriority(lines));
  header.AddEscaped("ID", platform::Cp932ToUtf8(mail::MailMessageID(lines)));
  TXmlElement body = m.Add("Body");
  body.Add("MissedParts", content.MissedParts);
  TXmlElement records = body.Add("Records");
  for (const std::string& line : content.Body) records.AddEscaped("Item", line);

  // The mail is marked only once its document is complete, and the QUIT in Disconnect then makes
  // the deletion final.
  if (afterDelete && !pop.Delete(found)) throw EJobAbort("POP3 Delete failed");
  pop.Disconnect();
  Reply.Success();
  Reply.CopyBlock(doc.document_element());
}

void TMailSvcMod::DeleteMail(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FPOPMutexHandle, MAIL_LOCK_TIMEOUT);
  std::vector<std::string> ids;
  for (const std::string& text : Request.List("List/Records")) {
    std::string id = Dec(text);
    // An empty ID would match every mail that has no Message-ID, so empty entries are dropped.
    if (!id.empty()) ids.push_back(std::move(id));
  }
  mail::TMailPop3Client pop(FSettings.Pop3);
  pop.Connect();
  const int count = pop.MessageCount();
  kovel::Lines header;
  for (int i = 1; i <= count; ++i) {
    // A mail whose header the server refuses is left alone and the rest are still examined.
    if (!pop.RetrieveHeader(i, header)) continue;
    const std::string id = mail::MailMessageID(header);
    // Delete stands last in the condition and so runs only for a matching mail; all mails sharing
    // an ID are deleted. Marking a mail does not renumber the others within the session, so i
    // stays right. If the server refuses one, the client's destructor still sends QUIT, and marks
    // set before it take effect.
    if (std::any_of(ids.begin(), ids.end(),
                    [&](const std::string& x) { return mail::SameTextNoCase(x, id); }) &&
        !pop.Delete(i))
      throw EJobAbort("POP3 Delete failed");
  }
  pop.Disconnect();
  // IDs that matched no mail are not reported; the request succeeds all the same.
  Reply.Success();
}

}  // namespace castra
