// Conversion between the UTF-8 text used inside every program and CP932,
// the Windows form of Shift_JIS used at the edges (documents on the wire,
// XML files, databases that store Shift_JIS).
//
// Both directions always give a defined result: a character that has no
// form in the target becomes a replacement ('?' towards CP932, U+FFFD
// towards UTF-8) and conversion goes on with the rest of the text.
//
// A character has a CP932 form only when its bytes read back as that
// character. iconv writes nine characters as the bytes of a look-alike
// (U+00A5 YEN SIGN as 0x5C, read back as "\"; U+203E as "~"; U+301C as
// 0x8160, read back as U+FF5E; U+00A2, U+00A3, U+00AC, U+2014, U+2016 and
// U+2212 as the full-width or other forms that read back) and drops the
// language tags U+E0000..U+E007F without a word: here they have no CP932
// form. Reading is as iconv reads: 0x5C is "\", 0x8160 is U+FF5E.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 side of the conversions: its decoder, IsUtf8.
#include "platform/text/Utf8.h"

namespace platform {

// What becomes of the nine look-alike characters. Refused: they have no
// CP932 form. AsWindows: each is written as Windows writes it (U+00A5 as
// 0x5C), only for a text that is compared with what a peer typed and is
// never read back as a text: a password, a login name (on a Japanese
// Windows keyboard the yen key gives 0x5C).
enum class TLookAlikes { Refused, AsWindows };

// UTF-8 to CP932. Characters without a CP932 form, and bytes that are not
// valid UTF-8, become '?'.
std::string Utf8ToCp932(std::string_view utf8, TLookAlikes lookAlikes = TLookAlikes::Refused);
// The same into cp932; false when anything became '?' (cp932 then holds
// Utf8ToCp932's text).
bool Utf8ToCp932Exact(std::string_view utf8, std::string& cp932,
                      TLookAlikes lookAlikes = TLookAlikes::Refused);

// True when every byte is below 0x80: such text is the same in UTF-8 and
// CP932, and needs no conversion.
bool IsAscii(std::string_view text);

// The characters of a UTF-8 text that CP932 cannot hold, each once and in
// the order they first appear (as UTF-8); empty when the whole text
// converts. A byte that is not valid UTF-8 counts as one such character
// (as U+FFFD). Fields whose text is stored or sent in CP932 use it to
// refuse what would otherwise become '?'.
std::string Cp932Unmappable(std::string_view utf8, TLookAlikes lookAlikes = TLookAlikes::Refused);

// Why utf8 has no CP932 form: "<what> holds a character that Shift_JIS
// lacks (U+20AC)", naming the first such character by its code (bytes
// that are no UTF-8 as U+FFFD), never writing it; "" when it has one,
// which is then in cp932. For a refusal of a text no reference can carry
// (a name, a line of a packet, a mail, a file of plain text).
std::string Utf8ToCp932OrWhy(std::string_view utf8, std::string& cp932, std::string_view what,
                             TLookAlikes lookAlikes = TLookAlikes::Refused);

// UTF-8 to CP932 with every character that has no CP932 form written as
// the printf format mark makes its code point (an unsigned int) into
// ASCII: a reference ("&#x%X;"), a code ("<U+%04X>"). Bytes that are not
// valid UTF-8 are marked as U+FFFD (bad Replace), or make it return false
// (Refuse; cp932 is then unspecified).
bool Utf8ToCp932Marked(std::string_view utf8, std::string& cp932, const char* mark, TBadUtf8 bad);

// UTF-8 to CP932 for a text that is read by people, not parsed: a log
// line. A character without a CP932 form is written as its code in angle
// brackets ("<U+20AC>"), so that it is told, not lost; bytes that are not
// valid UTF-8 as U+FFFD's code.
std::string Utf8ToCp932Shown(std::string_view utf8);

// The text a Shift_JIS peer sends when utf8 is typed there: each of the
// nine look-alikes as what Windows writes it as reads back ("¥100" as
// "\100", "〜" as "～"); every other character as it stands. A login
// name is matched in this form.
std::string FoldCp932LookAlikes(std::string_view utf8);

// CP932 to UTF-8. Bytes that are not valid CP932 become U+FFFD.
std::string Cp932ToUtf8(std::string_view cp932);

// CP932 to UTF-8 into utf8; false (utf8 unspecified) when the text holds a
// byte or a pair of bytes that is no CP932 character and so has no UTF-8
// form.
bool Cp932ToUtf8Exact(std::string_view cp932, std::string& utf8);
// The same, with FaultAt set to the offset in cp932 of the first byte that
// begins no CP932 character (std::string_view::npos when there is none).
// A lead byte whose trail byte makes no character is the fault, as is
// a lead byte that ends the text.
bool Cp932ToUtf8Exact(std::string_view cp932, std::string& utf8, std::size_t& FaultAt);

// True when the encoding name (as a document declaration gives it) means
// Shift_JIS in any of its spellings: "Shift_JIS", "shift-jis", "SJIS",
// "CP932", "Windows-31J", "MS_Kanji"; compared without letter case.
bool IsShiftJisName(std::string_view encoding);

}  // namespace platform
