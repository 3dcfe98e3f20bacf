// The JSON texts of the HTTP gateway's answers, written without blanks:
// objects of members in the order they are added. Every string goes
// through JsonEscape, so every answer is plain ASCII and parses with a
// strict parser whatever a stored value, a key or a user document holds.
#pragma once

#include <string>
#include <string_view>

namespace castra::webproxy {

// A string's JSON form without its quotes: the "\u" coding of the script
// engine's send commands (every character outside printable ASCII "\u"
// and four upper-case hexadecimal digits, a character beyond U+FFFF as
// its surrogate pair, "\b", "\t", "\n", "\f" and "\r" for those five,
// bytes that are no character '?'), and '"' and '\' escaped as "\"" and
// "\\". Every character comes back as itself, "¥" as "\u00A5".
std::string JsonEscape(std::string_view Utf8);

// True when Text is a JSON number, "true", "false" or "null": a value that
// may stand in an answer without quotes.
bool IsJsonScalar(std::string_view Text);

// True when every character is a letter "A"-"Z" or "a"-"z", a digit or
// "_" (and for the empty text): a callback name that may wrap an answer.
bool ConsistsOfAsciiCharsOnly(std::string_view Text);

class TJsonObject {
 public:
  // "Name":"Value".
  TJsonObject& String(std::string_view Name, std::string_view Value);
  // Value without quotes when it is a JSON scalar (IsJsonScalar), else as
  // String: a stored text can never break out of the answer.
  TJsonObject& Bare(std::string_view Name, std::string_view Value);
  // "Name":{...}; Padded puts one blank after the "{" and before the "}".
  TJsonObject& Object(std::string_view Name, const TJsonObject& Member, bool Padded = false);

  // The object; PadClose puts one blank before its closing "}".
  std::string Text(bool Padded = false, bool PadClose = false) const;

 private:
  void Name(std::string_view Name);
  std::string FBody;
};

// The answer as sent: Json alone, or Callback "(" Json ");" for JSONP.
std::string JsonP(std::string_view Callback, std::string_view Json);

}  // namespace castra::webproxy
