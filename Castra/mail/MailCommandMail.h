// Command mails: what the mail command gateway reads of a mail in the
// mailbox. A mail is a command when its subject, trimmed, is exactly one of
// the four command words (letter case counts, so "$login$" is an ordinary
// mail). Its body lines are the mail's lines, each trimmed, less the two
// marker lines "$NO_LOGOUT$" and "$NO_REPLY$", and less empty lines -- but
// a "$FAX$" mail keeps its empty lines once it holds the session token and
// the fax number, so that a fax text keeps its paragraphs.
//
// Also here: the reply mails' fixed texts, and the split of a script
// parameter line into key and value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace castra::mail {

enum class TMailCommand { None, Login, Script, Fax, Session };

// The command a subject (its protocol escapes removed) names.
TMailCommand MailCommandOf(std::string_view Subject);

struct TCommandBody {
  std::vector<std::string> Lines;
  bool NoLogout = false;  // "$NO_LOGOUT$" was among the lines
  bool NoReply = false;   // "$NO_REPLY$" was among the lines
};

// The body lines and markers of a command mail from the lines GetMail
// gave (protocol escapes removed).
TCommandBody ReadCommandBody(TMailCommand Command, const std::vector<std::string>& MailLines);

// A script parameter line: full-width blanks become blanks, the line is
// trimmed, and a line longer than two characters parts at its first blank
// (or, with none, its first TAB) into a key and a value, each trimmed.
// False when the line does not part.
bool SplitStrBySpace(std::string_view Line, std::string& Key, std::string& Value);

// The reply mails: the subject and the first body line of each case.
struct TReplyText {
  const char* Subject;
  const char* FirstLine;
};

namespace reply {
inline constexpr TReplyText LoginSuccess{"$REPLY$ -LOGIN SUCCESS-", "ログイン成功"};
inline constexpr TReplyText LoginFail{"$REPLY$ -LOGIN FAIL-", "ログイン失敗"};
inline constexpr TReplyText ScriptSuccess{"$REPLY$ -SCRIPT SUCCESS-", "スクリプト実行成功"};
inline constexpr TReplyText ScriptFail{"$REPLY$ -SCRIPT FAIL-", "スクリプト実行失敗"};
inline constexpr TReplyText FaxSuccess{"$REPLY$ -FAX SUBMIT SUCCESS-", "FAX送信ジョブ受付成功"};
inline constexpr TReplyText FaxFail{"$REPLY$ -FAX SUBMIT FAIL-", "FAX送信ジョブ受付失敗"};
inline constexpr TReplyText SessionFail{"$REPLY$ -SESSION FAIL-", "セッション検証失敗"};
inline constexpr TReplyText CommandFail{"$REPLY$ -COMMAND FAIL-", "パラメータエラー"};
}  // namespace reply

// The fewest body lines a command needs, and the second line of its
// "-COMMAND FAIL-" reply when a mail has fewer.
std::size_t MinBodyLines(TMailCommand Command);
const char* MissingLinesText(TMailCommand Command);

}  // namespace castra::mail
