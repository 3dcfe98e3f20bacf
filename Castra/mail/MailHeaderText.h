// The text operations of the MAIL service on received mail, in Shift_JIS
// (CP932) bytes: header values with their encoded words decoded, content
// type parameters, and quoted-printable bodies; and header values decoded
// into UTF-8 with every character of their UTF-8 words kept.
#pragma once

#include <string>
#include <string_view>

#include "kovel/Lines.h"

namespace castra::mail {

// One header line (or a continuation of one) decoded into Shift_JIS: two
// encoded words written back to back, or one blank apart, join without a
// blank; with FirstLine one blank at the start goes; blanks and control
// characters at the end go.
std::string GetHeaderString_DecodeHeaderWithErrorFix(std::string_view Text, bool FirstLine);

// The decoded value of header Name (compared without letter case) in the
// raw lines of a mail, its continuation lines trimmed and appended without
// a separator; empty when the header part holds no such header.
std::string GetHeaderString(std::string_view Name, const kovel::Lines& RawLines);

// The same decoding into UTF-8, for what the service shows and answers.
// Lines without UTF-8 words read as the Shift_JIS decoding converted to
// UTF-8. A UTF-8 word keeps its text as it is: a character CP932 lacks
// stays itself (the Shift_JIS decoding has "?" for it), half-width
// katakana stay half-width and a blank inside the word stays; bytes that
// are no UTF-8 become U+FFFD. Between words, at the start and at the end
// blanks go as the Shift_JIS decoding drops them.
std::string DecodeHeaderLineUtf8(std::string_view Text, bool FirstLine);
std::string GetHeaderStringUtf8(std::string_view Name, const kovel::Lines& RawLines);

// The value of parameter Name (compared with letter case) of a content
// type text, trimmed, one double quote taken off each end; empty when
// there is none.
std::string GetContentTypeTagValueByName(std::string_view ContentType, std::string_view Name);

// Decodes quoted-printable lines in place: soft line breaks joined, each
// "=XX" made one byte, a decoded zero byte ending its line. A "=" followed
// by anything but hexadecimal digits raises kovel::EConvertError
// ("'$XX' is not a valid integer value"), leaving Lines empty.
void DecodeQuotedPrintable(kovel::Lines& Lines);

}  // namespace castra::mail
