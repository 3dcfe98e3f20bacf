// Script functions for MAIL: send a plain-text mail, list the headers of
// the mailbox, read one mail (removing it unless asked not to), delete
// mails, and find the login session MAIL keeps for a mail sender.
//
// mail_send and mail_delete answer false on any failure and log nothing;
// mail_retrieve_header and mail_receive log theirs as
// "<function>:*EXCEPTION* <Command> failed, <text>"; get_authorized_session
// logs a refused request as "get_authorized_session:*ERROR* <text>". The
// session token a script gets is a credential: it is never logged.
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"

namespace castra::script {

namespace {

constexpr const char* kMail = "MAIL";
constexpr int kAny = std::numeric_limits<int>::max();

// A text of a reply as the script gets it.
std::string FromReply(pugi::xml_node Node) { return TScriptCallFrame::FromReply(Node.text().get()); }

// Text without the blanks and control characters at both ends.
std::string Trimmed(std::string_view Text) {
  std::size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
  return std::string(Text.substr(b, e - b));
}

// mail_send(recipients, from, subject[, lines table | line, line, ...]):
// true once MAIL has sent the mail.
CASTRA_SCRIPT_FUNCTION(mail_send) {
  F.ExpectCount(3, kAny);
  try {
    const std::string recipients = F.Text(1), from = F.Text(2), subject = F.Text(3);
    std::vector<std::string> lines;
    if (F.Given(4) && lua_istable(F.L(), 4)) {
      std::vector<std::string> keys;
      F.ParamTable(4, keys, lines);
    } else {
      for (int i = 4; i <= F.Count(); ++i) lines.push_back(F.Text(i));
    }
    const auto write = [&](pugi::xml_node Message) {
      pugi::xml_node mail = Message.append_child("Document").append_child("Mail");
      pugi::xml_node header = mail.append_child("Header");
      const std::pair<const char*, std::string> fields[] = {
          {"Recipients", F.Escape(recipients)}, {"From", F.Escape(from)}, {"Cc", ""}, {"Bcc", ""},
          {"Subject", F.Escape(subject)},       {"Priority", "3"}};
      for (const auto& [name, value] : fields) header.append_child(name).text().set(value.c_str());
      pugi::xml_node records = mail.append_child("Body").append_child("Records");
      for (const std::string& line : lines) records.append_child("Item").text().set(F.Escape(line).c_str());
    };
    return F.Call(kMail, "SendMail", {}, {{"length_check", "no"}}, write).Ok ? F.PushTrue() : F.PushFalse();
  } catch (const std::exception&) {
    return F.PushFalse();
  }
}

// get_authorized_session(sender): true and the session token MAIL keeps
// for that address.
CASTRA_SCRIPT_FUNCTION(get_authorized_session) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kMail, "GetPooledSession").Elem("From", F.Escape(F.Text(1))));
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue(TScriptCallFrame::ReplyText(r, "SessionToken"));
}

// The reply of Command; a failed call raises "<Command> failed, " and its text.
kovel::TSubReply Succeeded(kovel::TSubReply R, const char* Command) {
  if (!R.Ok) throw ELUASessionCtrlError(std::string(Command) + " failed, " + R.RawErrorText);
  return R;
}

// mail_retrieve_header(): true and six sequences: time stamps, senders,
// recipients, subjects, priorities and identifiers.
CASTRA_SCRIPT_FUNCTION(mail_retrieve_header) {
  F.ExpectCount(0);
  kovel::TSubReply r = Succeeded(F.Call(kovel::TSubRequest(kMail, "SearchMail")), "SearchMail");
  std::vector<std::string> columns[6];
  for (pugi::xml_node item : r.Path("List/Records").children("Item")) {
    columns[0].push_back(item.child("TimeStamp").text().get());
    columns[1].push_back(FromReply(item.child("From")));
    columns[2].push_back(FromReply(item.child("Recipients")));
    columns[3].push_back(Trimmed(FromReply(item.child("Subject"))));
    columns[4].push_back(kovel::XmtReplaceXMLText(item.child("Priority").text().get(), false));
    columns[5].push_back(kovel::XmtReplaceXMLText(item.child("ID").text().get(), false));
  }
  F.PushTrue();
  for (const auto& column : columns) F.PushList(column);
  return 7;
}

// mail_receive(id[, delete = true]): true, the header table and the body
// lines; the mail leaves the mailbox unless delete is false.
CASTRA_SCRIPT_FUNCTION(mail_receive) {
  F.ExpectCount(1, kAny);
  const bool remove = !F.Given(2) || F.Flag(2);
  kovel::TSubReply r = Succeeded(F.Call(kovel::TSubRequest(kMail, "GetMail")
                                     .Flag("after_delete", remove)
                                     .Elem("ID", F.Escape(F.Plain(1)))),
                          "GetMail");
  pugi::xml_node mail = r.Path("Document/Mail");
  pugi::xml_node header = mail.child("Header");
  pugi::xml_node body = mail.child("Body");
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"TimeStamp", header.child("TimeStamp").text().get()},
      {"From", FromReply(header.child("From"))},
      {"Recipients", FromReply(header.child("Recipients"))},
      {"Subject", FromReply(header.child("Subject"))},
      {"Priority", kovel::XmtReplaceXMLText(header.child("Priority").text().get(), false)},
      {"MissedParts", std::string_view(body.child("MissedParts").text().get()) == "0" ? "No" : "Yes"},
  };
  std::vector<std::string> lines;
  for (pugi::xml_node item : body.child("Records").children("Item")) lines.push_back(FromReply(item));
  F.PushTrue();
  F.PushRecord(fields);
  F.PushList(lines);
  return 3;
}

// mail_delete(id[, id ...]): true once MAIL has deleted those it found.
CASTRA_SCRIPT_FUNCTION(mail_delete) {
  F.ExpectCount(1, kAny);
  std::vector<std::string> ids;
  for (int i = 1; i <= F.Count(); ++i) ids.push_back(F.Escape(F.Plain(i)));
  const auto write = [&](pugi::xml_node Message) {
    pugi::xml_node records = Message.append_child("List").append_child("Records");
    for (const std::string& id : ids) records.append_child("ID").text().set(id.c_str());
  };
  return F.Call(kMail, "DeleteMail", {}, {}, write).Ok ? F.PushTrue() : F.PushFalse();
}

}  // namespace

const std::vector<TScriptFunction>& ScriptMailFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"mail_send", &mail_send},
      {"mail_retrieve_header", &mail_retrieve_header},
      {"mail_receive", &mail_receive},
      {"mail_delete", &mail_delete},
      {"get_authorized_session", &get_authorized_session},
  };
  return table;
}

}  // namespace castra::script
