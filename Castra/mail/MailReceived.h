// What the MAIL service reads of a received mail besides its decoded
// header texts: the raw values of a few header fields, the priority, and,
// through GMime, the date and the body with its parts (nested multiparts
// walked in order, attachments counted, text parts decoded from their
// transfer encoding and converted to UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "kovel/Lines.h"

namespace castra::mail {

// The value of header Name (compared without letter case) in the header
// part of a mail's lines, its continuation lines joined and the whole
// trimmed; "" when absent.
std::string MailRawHeader(const kovel::Lines& Lines, std::string_view Name);

// The mail's Message-ID as its header has it (angle brackets included).
inline std::string MailMessageID(const kovel::Lines& Lines) {
  return MailRawHeader(Lines, "Message-Id");
}

// The mail's Date header in local time, "yyyy/mm/dd hh:nn:ss"; "" when
// it has none, it does not read as a date or the date lies beyond what
// the clock holds (about 1678 to 2262).
std::string MailTimeStamp(const kovel::Lines& Lines);

// 1 (highest) to 5 (lowest) from the "Priority" header, or else from
// "X-Priority"; 3 when neither says.
int MailPriority(const kovel::Lines& Lines);

struct TMailContent {
  std::string TimeStamp;  // MailTimeStamp of the mail
  kovel::Lines Body;      // UTF-8 lines
  int MissedParts = 0;    // attachments and other parts that are not text
};

// The date and the body of a whole mail (its raw lines). A mail whose own
// Content-Transfer-Encoding is quoted-printable has its text decoded by
// DecodeQuotedPrintable, whose conversion error passes through; text in
// UTF-8 stays UTF-8 (every character kept, U+FFFD for bytes that are no
// character), other text goes through ConvertJCode to Shift_JIS and then
// to UTF-8.
TMailContent ReadMailContent(const kovel::Lines& RawLines);

}  // namespace castra::mail
