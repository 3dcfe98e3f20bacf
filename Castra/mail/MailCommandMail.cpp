/*
 * Recognises command mails and cuts their text into the pieces the mailbox scan acts on, keeping
 * no state between calls. The scan names the command from the subject first, because the body
 * reader needs it to decide which empty lines stay. It then compares the kept lines with
 * MinBodyLines before indexing them, and answers a shorter mail with MissingLinesText.
 */
#include "Castra/mail/MailCommandMail.h"

#include "kovel/StringLists.h"

namespace castra::mail {

namespace {

constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80";  // U+3000

// Characters (code points) of a UTF-8 text.
std::size_t CharCount(std::string_view Text) {
  std::size_t n = 0;
  for (unsigned char c : Text) {
    // UTF-8 continuation bytes look like 10xxxxxx, so only the first byte of each character
    // counts.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

TMailCommand MailCommandOf(std::string_view Subject) {
  const std::string s = kovel::XmtTrim(Subject);
  if (s == "$LOGIN$") return TMailCommand::Login;
  if (s == "$SCRIPT$") return TMailCommand::Script;
  if (s == "$FAX$") return TMailCommand::Fax;
  if (s == "$SESSION$") return TMailCommand::Session;
  return TMailCommand::None;
}

TCommandBody ReadCommandBody(TMailCommand Command, const std::vector<std::string>& MailLines) {
  TCommandBody body;
  for (const std::string& raw : MailLines) {
    std::string line = kovel::XmtTrim(raw);
    if (line == "$NO_LOGOUT$") {
      body.NoLogout = true;
    } else if (line == "$NO_REPLY$") {
      body.NoReply = true;
    } else if (!line.empty() || (Command == TMailCommand::Fax && body.Lines.size() >= 2)) {
      // The size counts lines already kept: a fax of "tok", "", "123", "", "Hi" loses its first
      // empty line and keeps the second.
      body.Lines.push_back(std::move(line));
    }
  }
  return body;
}

bool SplitStrBySpace(std::string_view Line, std::string& Key, std::string& Value) {
  std::string s(Line);
  for (std::size_t at = s.find(kFullWidthBlank); at != std::string::npos;
       at = s.find(kFullWidthBlank, at + 1)) {
    s.replace(at, kFullWidthBlank.size(), " ");
  }
  s = kovel::XmtTrim(s);
  if (CharCount(s) <= 2) return false;
  // A blank wins over an earlier TAB, which then stays inside the key.
  std::size_t at = s.find(' ');
  if (at == std::string::npos) at = s.find('\t');
  if (at == std::string::npos) return false;
  Key = kovel::XmtTrim(std::string_view(s).substr(0, at));
  Value = kovel::XmtTrim(std::string_view(s).substr(at));
  return true;
}

// The scan reads lines[0] and, except for Session, lines[1] on the strength of these counts alone.
std::size_t MinBodyLines(TMailCommand Command) {
  return Command == TMailCommand::Session ? 1 : 2;
}

const char* MissingLinesText(TMailCommand Command) {
  switch (Command) {
    case TMailCommand::Login:
      return "user and password were not specified";
    case TMailCommand::Script:
      return "session_token and script_name had not been specified";
    case TMailCommand::Fax:
      return "session_token and recipient_fax_number had not been specified";
    case TMailCommand::Session:
      return "session_token had not been specified";
    case TMailCommand::None:
      break;
  }
  return "";
}

}  // namespace castra::mail
