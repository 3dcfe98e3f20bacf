// jconvert: the Japanese text codes of mail, on byte strings.
//
// The three encodings of the JIS X 0208 character set -- ISO-2022-JP
// ("JIS" here), Shift_JIS (CP932, the server's edge form) and EUC-JP --
// are detected and converted into one another; half-width katakana become
// full-width on the way into JIS, which mail cannot carry them in. Base64
// and the encoded words of mail headers (RFC 2047) complete the set.
//
// Inside the server text is UTF-8; the MAIL service converts it to CP932
// before it calls these, and back after. Every function here keeps no
// state and never fails: whatever the bytes, it returns a text, and it
// never reads past the end of its input (a sequence or a character cut
// short by the end is dropped).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace castra::mail {

// Code numbers: what InCodeCheck finds and what ConvertJCode converts to.
enum TJCode : int {
  kJCodeAscii = 0,      // 7-bit text without a JIS escape
  kJCodeBinary = 1,     // a byte below 8, or 0xFF
  kJCodeJis = 2,        // JIS, two-byte mode entered by ESC $ B
  kJCodeJisOld = 3,     // JIS, two-byte mode entered by ESC $ @
  kJCodeEuc = 4,        // EUC-JP
  kJCodeSjis = 5,       // Shift_JIS
  kJCodeEucOrSjis = 6,  // EUC-JP or Shift_JIS, not decided
};

// The code of Text (a code number above).
int InCodeCheck(std::string_view Text);

// Text converted to Target (2 JIS, 4 EUC-JP, 5 Shift_JIS). Text whose code
// is already the target, is plain or binary, or cannot be decided comes
// back unchanged; so does Text for any other target.
std::string ConvertJCode(std::string_view Text, int Target);

std::string jis2sjis(std::string_view Text);
std::string jis2euc(std::string_view Text);
std::string euc2sjis(std::string_view Text);
std::string sjis2euc(std::string_view Text);
// To JIS: ESC $ B before two-byte text, ESC ( J after it; half-width
// katakana widened (with a following sound mark where they combine).
std::string euc2jis83(std::string_view Text);
std::string sjis2jis83(std::string_view Text);

// One JIS X 0208 character (row and cell bytes 0x21..0x7E) as its
// Shift_JIS byte pair, and back. Bytes outside the ranges go through the
// same arithmetic.
std::string ToSjis(unsigned char J1, unsigned char J2);
std::string ToJis(unsigned char S1, unsigned char S2);

// The half-width katakana at Pos as a full-width JIS byte pair, taking a
// following voiced or semi-voiced sound mark too when the two make one
// character; Pos moves past what was taken. Hankana2Zenkana reads EUC-JP,
// where Pos is at the 0x8E byte before the kana (and a mark stands after
// a 0x8E byte of its own); Hankana2Zenkana2 reads Shift_JIS, Pos at the
// kana byte.
std::string Hankana2Zenkana(std::string_view Text, std::size_t& Pos);
std::string Hankana2Zenkana2(std::string_view Text, std::size_t& Pos);

// Base64 of RFC 2045, "=" padding, no line breaks.
std::string EncodeBase64(std::string_view Bytes);
// Reads groups of four characters, skipping CR and LF between groups; "="
// in the third place ends a group after one byte, in the fourth after two.
// Characters outside the alphabet count as zero bits; a last group of two
// or three characters gives one or two bytes.
std::string DecodeBase64(std::string_view Text);

// A Shift_JIS header text with each run of double-byte characters (and
// half-width katakana, which JIS has only in full width) written as one
// encoded word "=?ISO-2022-JP?B?...?="; other text stays as it is. A run
// makes one word however long.
std::string CreateHeaderString(std::string_view Sjis);
std::string CreateHeaderString2(std::string_view Sjis);
// The same for the header as it goes on the wire: a word longer than 75
// characters is cut at character boundaries into words of at most 75
// characters, each complete in itself, joined by a folding line break
// ("\r\n "), which readers drop between encoded words.
std::string CreateWireHeaderString(std::string_view Sjis);

// The encoded words of a header decoded: ISO-2022-JP and UTF-8 words
// become JIS text (each followed by ESC ( J), Shift_JIS words Shift_JIS
// bytes; only the first kind of word found, in the order ISO-2022-JP B,
// ISO-2022-JP Q, UTF-8 B, UTF-8 Q, Shift_JIS Q, Shift_JIS B, is decoded.
std::string DecodeHeaderString(std::string_view Text);
// The walk DecodeHeaderString makes: Plain gets the text outside the words
// (a prefix without its "?=" taken out; a text without words whole), in
// pieces and in order, Word each word's decoded bytes and whether they are
// UTF-8 (as the word's kind says; not checked).
void WalkHeaderWords(std::string_view Text, const std::function<void(std::string_view)>& Plain,
                     const std::function<void(std::string&&, bool)>& Word);
// Q decoding: "=" and two of "0".."9", "A".."F" make one byte.
std::string deQ(std::string_view Text);

}  // namespace castra::mail
