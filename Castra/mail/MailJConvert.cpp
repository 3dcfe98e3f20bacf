/*
 * Detects the code of Japanese mail text, converts it, and packs it into or out of encoded header
 * words. ConvertJCode asks InCodeCheck for the code and passes the text to one of the direct
 * converters, each a single walk over the bytes. On the way out EncodeHeader splits a header into
 * plain text and double-byte runs, and EncodeRun takes each run through sjis2jis83 and
 * EncodeBase64. On the way in WalkHeaderWords finds the words, undoes base64 or Q, and hands the
 * pieces to callbacks, from which DecodeHeaderString builds its result. ReadEscape and the two
 * Hankana2Zenkana functions move the caller's index themselves, so a loop must not advance it
 * again after calling them.
 */
#include "Castra/mail/MailJConvert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "platform/text/Cp932.h"

namespace castra::mail {

namespace {

using u8 = unsigned char;

constexpr u8 ESC = 0x1B;
constexpr const char* kKanjiIn = "\x1b$B";   // ESC $ B
constexpr const char* kKanjiOut = "\x1b(J";  // ESC ( J

// The byte at i, or 0 past the end: a sequence cut short reads zeros and
// nothing past the text is ever touched.
u8 At(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<u8>(s[i]) : 0; }

bool In(u8 c, u8 lo, u8 hi) { return c >= lo && c <= hi; }

// Shift_JIS lead bytes as the conversions take them (0x80..0xA0, 0xE0..0xFF).
bool ConvLead(u8 c) { return In(c, 0x80, 0xA0) || c >= 0xE0; }
// Shift_JIS lead bytes of the Japanese code page.
bool CodePageLead(u8 c) { return In(c, 0x81, 0x9F) || In(c, 0xE0, 0xFC); }
bool HalfKana(u8 c) { return In(c, 0xA1, 0xDF); }

// Both marks lie inside 0xA1..0xDF themselves. A mark that does not combine is therefore widened
// on its own at the next step, through the last two entries of kZenkana.
constexpr u8 kVoiced = 0xDE;
constexpr u8 kSemiVoiced = 0xDF;

// JIS X 0208 row and cell of each half-width katakana 0xA1..0xDF.
constexpr std::array<std::uint16_t, 63> kZenkana = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // A1..A8
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // A9..B0
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // B1..B8
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // B9..C0
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // C1..C8
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // C9..D0
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // D1..D8
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // D9..DF
};

// The full-width JIS code of Kana followed by Mark, or 0 when the two do
// not make one character.
std::uint16_t Combined(u8 Kana, u8 Mark) {
  // Kana must be in 0xA1..0xDF, or the index leaves the table; the Hankana2Zenkana functions check
  // this before they call Widen.
  const std::uint16_t base = kZenkana[Kana - 0xA1];
  if (Mark == kVoiced) {
    // In JIS the voiced form directly follows its plain one: 0xB6 is 0x252B, and with 0xDE it
    // becomes 0x252C.
    if (In(Kana, 0xB6, 0xC4) || In(Kana, 0xCA, 0xCE)) return base + 1;
    // The voiced form of 0xB3 does not stand next to its base 0x2526, so it is given outright.
    if (Kana == 0xB3) return 0x2574;
  } else if (Mark == kSemiVoiced && In(Kana, 0xCA, 0xCE)) {
    // The semi-voiced form comes after the voiced one: 0xCA is 0x254F, and with 0xDF it becomes
    // 0x2551.
    return base + 2;
  }
  return 0;
}

// The full-width pair of Kana, taking Mark (0 for none) when it combines.
std::string Widen(u8 Kana, u8 Mark, bool& TookMark) {
  std::uint16_t code = Mark != 0 ? Combined(Kana, Mark) : 0;
  TookMark = code != 0;
  if (!TookMark) code = kZenkana[Kana - 0xA1];
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The escape sequence at s[i] (three bytes, fewer at the end): '$' enters
// two-byte mode, '(' one-byte mode, anything else keeps the mode.
void ReadEscape(std::string_view s, std::size_t& i, bool& TwoByte) {
  const u8 second = At(s, i + 1);
  if (second == '$') TwoByte = true;
  if (second == '(') TwoByte = false;
  // At the end of the text this can step past s.size(), so callers must compare i with the size
  // before they read again.
  i += 3;
}

// Writes JIS: ESC $ B before two-byte text, ESC ( J before the single-byte
// text that follows it and at the end.
class TJisWriter {
 public:
  // Pair holds seven-bit JIS bytes. Neighbouring pairs share one escape: "a", two pairs and "b"
  // come out as a, ESC $ B, both pairs, ESC ( J, b.
  void Double(std::string_view Pair) {
    if (!FTwoByte) FOut += kKanjiIn;
    FTwoByte = true;
    FOut += Pair;
  }
  void Single(char c) {
    if (FTwoByte) FOut += kKanjiOut;
    FTwoByte = false;
    FOut += c;
  }
  // Closes an open two-byte stretch so the text ends in one-byte mode, then moves the buffer out;
  // call it once, as the last step.
  std::string Finish() {
    if (FTwoByte) FOut += kKanjiOut;
    FTwoByte = false;
    return std::move(FOut);
  }

 private:
  std::string FOut;
  // True while the bytes written so far leave a reader in two-byte mode; it must change together
  // with each escape added to FOut.
  bool FTwoByte = false;
};

// Only s is folded to upper case, so prefix must already be upper case or its letters never match.
bool StartsWithCi(std::string_view s, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > s.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    char a = s[at + k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[k]) return false;
  }
  return true;
}

std::size_t FindCi(std::string_view s, std::string_view upperPrefix, std::size_t from) {
  for (std::size_t i = from; i + upperPrefix.size() <= s.size(); ++i) {
    if (StartsWithCi(s, i, upperPrefix)) return i;
  }
  return std::string_view::npos;
}

// Removes Suffix (compared without letter case) from the end of s.
void DropSuffixCi(std::string& s, std::string_view upperSuffix) {
  if (s.size() >= upperSuffix.size() && StartsWithCi(s, s.size() - upperSuffix.size(), upperSuffix))
    s.resize(s.size() - upperSuffix.size());
}

// Lower-case digits give -1 too, and deQ then leaves the "=" and what follows as they stand.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works in two passes: a quick look for binary bytes, then a walk that ends at the first byte pair
// that fits only one code. Pairs valid in both EUC-JP and Shift_JIS set kJCodeEucOrSjis and the
// walk goes on. For B4 C1 BB FA, the first pair leaves it open, and 0xFA after 0xBB settles it as
// EUC-JP.
int InCodeCheck(std::string_view s) {
  const std::size_t len = s.size();
  // Besides answering for empty text, this keeps len - 1 below from wrapping around to a huge
  // value.
  if (len == 0) return kJCodeAscii;
  // Binary: a byte below 8 or 0xFF among the first 512, the last excepted.
  for (std::size_t i = 0; i < len - 1 && i < 512; ++i) {
    const u8 c = static_cast<u8>(s[i]);
    if (c < 8 || c == 0xFF) return kJCodeBinary;
  }
  int code = kJCodeAscii;
  // The last byte is never the start of a character.
  for (std::size_t p = 0; (code == kJCodeAscii || code == kJCodeEucOrSjis) && p + 1 < len; ++p) {
    const u8 c = static_cast<u8>(s[p]);
    if (c == ESC) {
      // Each ++p consumes a byte of the sequence. Only ESC $ B and ESC $ @ decide anything; after
      // ESC ( the text still counts as ASCII.
      if (At(s, ++p) == '$') {
        const u8 third = At(s, ++p);
        if (third == 'B') code = kJCodeJis;
        else if (third == 0x40) code = kJCodeJisOld;
      }
    } else if (c < 8 || c == 0xFF) {
      code = kJCodeBinary;
    } else if (c <= 0x7F || c == 0x80 || c == 0xA0) {
      // plain
    } else if (In(c, 0x81, 0x8D) || In(c, 0x8F, 0x9F)) {
      code = kJCodeSjis;
    } else if (c == 0x8E) {
      const u8 n = At(s, ++p);
      if (In(n, 0x40, 0x7E) || In(n, 0x80, 0xA0) || In(n, 0xE0, 0xFC)) code = kJCodeSjis;
      else if (HalfKana(n)) code = kJCodeEucOrSjis;
    } else if (HalfKana(c)) {
      const u8 n = At(s, ++p);
      if (In(n, 0xF0, 0xFE)) {
        code = kJCodeEuc;
      } else if (HalfKana(n)) {
        code = kJCodeEucOrSjis;
      } else if (In(n, 0xE0, 0xEF)) {
        code = kJCodeEucOrSjis;
        std::size_t k = p + 1;
        // The pair fits both codes, so the bytes right after it are searched for one that belongs
        // to a single code. B1 E0 82 A0 becomes Shift_JIS at 0x82. A byte below 0x40 ends the
        // search with the question still open.
        for (; k < len && static_cast<u8>(s[k]) >= 0x40 && code == kJCodeEucOrSjis; ++k) {
          const u8 f = static_cast<u8>(s[k]);
          if (In(f, 0x81, 0x8D) || In(f, 0x8F, 0x9C)) code = kJCodeSjis;
          else if (f == 0xFD || f == 0xFE) code = kJCodeEuc;
        }
        // k is the first byte not looked at; the outer loop's ++p brings the walk back to exactly
        // that byte.
        p = k - 1;
      } else if (n <= 0x9F) {
        code = kJCodeSjis;
      }
    } else if (In(c, 0xE0, 0xEF)) {
      const u8 n = At(s, ++p);
      if (In(n, 0x40, 0x7E) || In(n, 0x80, 0xA0)) code = kJCodeSjis;
      else if (n == 0xFD || n == 0xFE) code = kJCodeEuc;
      else if (In(n, 0xA1, 0xFC)) code = kJCodeEucOrSjis;
    } else if (In(c, 0xF0, 0xFE)) {
      code = kJCodeEuc;
    }
  }
  return code;
}

std::string ConvertJCode(std::string_view Text, int Target) {
  const int d = InCodeCheck(Text);
  // Guessing between EUC-JP and Shift_JIS would garble half the cases, so undecided text is passed
  // through. A caller that knows its text's code should call the direct converter instead.
  if (d == kJCodeAscii || d == kJCodeBinary || d == kJCodeEucOrSjis || d == Target)
    return std::string(Text);
  const bool jis = d == kJCodeJis || d == kJCodeJisOld;
  switch (Target) {
    // Old JIS asked for as JIS matches neither test here and leaves by the unchanged return at the
    // end.
    case kJCodeJis:
      if (d == kJCodeEuc) return euc2jis83(Text);
      if (d == kJCodeSjis) return sjis2jis83(Text);
      break;
    case kJCodeEuc:
      if (jis) return jis2euc(Text);
      if (d == kJCodeSjis) return sjis2euc(Text);
      break;
    case kJCodeSjis:
      if (jis) return jis2sjis(Text);
      if (d == kJCodeEuc) return euc2sjis(Text);
      break;
    default:
      break;
  }
  return std::string(Text);
}

// Two JIS rows share one Shift_JIS lead byte: odd rows take the lower second bytes, even rows
// those from 0x9F up. 25 22 gives 0x83 and 0x22 + 0x1F = 0x41; 24 22 gives 0x82 and 0x22 + 0x7E =
// 0xA0.
std::string ToSjis(u8 J1, u8 J2) {
  u8 s1 = static_cast<u8>(((J1 - 0x21) >> 1) + 0x81);
  // Lead bytes jump from 0x9F to 0xE0, leaving 0xA0..0xDF to the half-width katakana. Row 0x5F
  // computes to 0xA0 and becomes 0xE0.
  if (s1 > 0x9F) s1 = static_cast<u8>(s1 + 0x40);
  u8 s2;
  if (J1 & 1) {
    s2 = static_cast<u8>(J2 + 0x1F);
    // 0x7F is not used as a second byte, so values from there on move up by one: 25 61 gives 83
    // 81, not 83 80.
    if (s2 >= 0x7F) s2 = static_cast<u8>(s2 + 1);
  } else {
    s2 = static_cast<u8>(J2 + 0x7E);
  }
  return {static_cast<char>(s1), static_cast<char>(s2)};
}

// The reverse of ToSjis. The second byte tells which of the two rows is meant: 83 41 is below
// 0x9F, so the row is (0x13 << 1) - 1 = 0x25 and the cell 0x22; 82 A0 gives row 0x24, cell 0x22.
std::string ToJis(u8 S1, u8 S2) {
  // The larger offset takes back the jump of 0x40 that lead bytes from 0xE0 carry.
  const u8 offset = S1 <= 0x9F ? 0x70 : 0xB0;
  u8 j1, j2;
  if (S2 < 0x9F) {
    j1 = static_cast<u8>(((S1 - offset) << 1) - 1);
    j2 = static_cast<u8>(S2 - 0x1F - (S2 >= 0x7F ? 1 : 0));
  } else {
    j1 = static_cast<u8>((S1 - offset) << 1);
    j2 = static_cast<u8>(S2 - 0x7E);
  }
  return {static_cast<char>(j1), static_cast<char>(j2)};
}

std::string jis2sjis(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool two = false;
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    if (c == ESC) {
      ReadEscape(s, i, two);
    } else if (two) {
      if (i + 1 >= s.size()) break;  // half a character at the end
      out += ToSjis(c, static_cast<u8>(s[i + 1]));
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string jis2euc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool two = false;
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    if (c == ESC) {
      ReadEscape(s, i, two);
      continue;
    }
    // EUC-JP is the JIS pair with the high bit set on both bytes, so no pairing is needed here.
    // The range test lets line breaks and blanks inside two-byte mode through unchanged.
    out += static_cast<char>(two && In(c, 0x21, 0x7E) ? c | 0x80 : c);
    ++i;
  }
  return out;
}

std::string euc2sjis(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    if (c <= 0x80 || c == 0xFF) {
      out += static_cast<char>(c);
      ++i;
    } else if (i + 1 >= s.size()) {
      break;  // a lead byte without its second byte
    } else if (c == 0x8E) {
      // Both codes use the same byte for a half-width katakana; only the 0x8E before it goes.
      out += s[i + 1];
      i += 2;
    } else {
      out += ToSjis(c & 0x7F, static_cast<u8>(s[i + 1]) & 0x7F);
      i += 2;
    }
  }
  return out;
}

std::string sjis2euc(std::string_view s) {
  std::string out;
  // A half-width katakana grows from one byte to two, so the result can be up to twice as long as
  // the input.
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    // ConvLead and HalfKana together cover every byte from 0x80 up without overlapping, so the
    // last branch sees only seven-bit bytes.
    if (ConvLead(c)) {
      if (i + 1 >= s.size()) break;
      std::string j = ToJis(c, static_cast<u8>(s[i + 1]));
      out += static_cast<char>(static_cast<u8>(j[0]) | 0x80);
      out += static_cast<char>(static_cast<u8>(j[1]) | 0x80);
      i += 2;
    } else if (HalfKana(c)) {
      out += '\x8e';
      out += static_cast<char>(c);
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string euc2jis83(std::string_view s) {
  TJisWriter w;
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    // The kana test has to come first, because the next branch would accept 0x8E as an ordinary
    // lead byte and mask the kana into a wrong pair.
    if (c == 0x8E && HalfKana(At(s, i + 1))) {
      w.Double(Hankana2Zenkana(s, i));
    } else if (c > 0x80 && c != 0xFF) {
      if (i + 1 >= s.size()) break;
      w.Double(std::string{static_cast<char>(c & 0x7F), static_cast<char>(At(s, i + 1) & 0x7F)});
      i += 2;
    } else {
      w.Single(static_cast<char>(c));
      ++i;
    }
  }
  return w.Finish();
}

std::string sjis2jis83(std::string_view s) {
  TJisWriter w;
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    if (ConvLead(c)) {
      if (i + 1 >= s.size()) break;
      w.Double(ToJis(c, static_cast<u8>(s[i + 1])));
      i += 2;
    } else if (HalfKana(c)) {
      w.Double(Hankana2Zenkana2(s, i));
    } else {
      w.Single(static_cast<char>(c));
      ++i;
    }
  }
  return w.Finish();
}

std::string Hankana2Zenkana(std::string_view s, std::size_t& Pos) {
  // Pos at the 0x8E before the kana; a mark is 0x8E and the mark byte.
  const u8 kana = At(s, Pos + 1);
  if (!HalfKana(kana)) {
    Pos += 2;
    return "\x21\x21";  // no kana there: an ideographic space
  }
  // The mark counts only with its own 0x8E before it. 8E B6 8E DE gives 25 2C and moves Pos by
  // four; without a combining mark Pos moves by two and the next call starts at what follows.
  const u8 mark = At(s, Pos + 2) == 0x8E ? At(s, Pos + 3) : 0;
  bool took = false;
  std::string pair = Widen(kana, mark, took);
  Pos += took ? 4 : 2;
  return pair;
}

std::string Hankana2Zenkana2(std::string_view s, std::size_t& Pos) {
  const u8 kana = At(s, Pos);
  if (!HalfKana(kana)) {
    Pos += 1;
    return "\x21\x21";
  }
  bool took = false;
  // The next byte goes in unchecked, since Combined answers 0 for anything but a fitting mark. B6
  // DE gives 25 2C and moves Pos by two.
  std::string pair = Widen(kana, At(s, Pos + 1), took);
  Pos += took ? 2 : 1;
  return pair;
}

std::string EncodeBase64(std::string_view b) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const std::uint32_t v =
        static_cast<u8>(b[i]) << 16 | static_cast<u8>(b[i + 1]) << 8 | static_cast<u8>(b[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = b.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<u8>(b[i]) << 16;
    if (rest == 2) v |= static_cast<u8>(b[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte fills two characters and gets "==", two leftover bytes fill three and get
    // "=".
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view t) {
  auto value = [](char c) -> std::uint32_t {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // outside the alphabet: zero bits
  };
  // The result's size, from the characters that carry data.
  std::size_t data = 0;
  for (char c : t) {
    if (c != '\r' && c != '\n' && c != '=') ++data;
  }
  // Four characters carry three bytes, and a remainder of two or three carries one or two more; a
  // single leftover character carries none. "QUI=" has three data characters, so the size is 2.
  const std::size_t size = data / 4 * 3 + (data % 4 == 2 ? 1 : data % 4 == 3 ? 2 : 0);
  std::string out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < t.size() && out.size() < size) {
    if (t[i] == '\r' || t[i] == '\n') {
      ++i;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(4, t.size() - i);
    // Starting from "=" makes a last group cut short read as if it were padded: "QUI" decodes like
    // "QUI=", to 41 42.
    char g[4] = {'=', '=', '=', '='};
    for (std::size_t k = 0; k < n; ++k) g[k] = t[i + k];
    i += n;
    if (g[0] == '=' || g[1] == '=') continue;  // no byte in this group
    const std::uint32_t v = value(g[0]) << 18 | value(g[1]) << 12 |
                            (g[2] == '=' ? 0 : value(g[2]) << 6) | (g[3] == '=' ? 0 : value(g[3]));
    const std::size_t bytes = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
    const char b[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    // The cap keeps the result from growing past the size computed above, even when the last group
    // would give more.
    out.append(b, std::min(bytes, size - out.size()));
  }
  return out;
}

namespace {

// One run of double-byte text (Shift_JIS) as encoded words: one word, or,
// with MaxWord, words of at most MaxWord characters joined by folding.
std::string EncodeRun(std::string_view Run, std::size_t MaxWord) {
  static constexpr std::string_view kPrefix = "=?ISO-2022-JP?B?";
  static constexpr std::string_view kSuffix = "?=";
  auto word = [](std::string_view jis) {
    return std::string(kPrefix) + EncodeBase64(jis) + std::string(kSuffix);
  };
  const std::string jis = sjis2jis83(Run);
  std::string whole = word(jis);
  // The test for fewer than six bytes protects the subtraction below, which takes off the two
  // escapes.
  if (MaxWord == 0 || whole.size() <= MaxWord || jis.size() < 6) return whole;
  // sjis2jis83 of a run gives ESC $ B, the character pairs, ESC ( J: cut
  // between pairs so that each word holds whole characters.
  const std::size_t overhead = kPrefix.size() + kSuffix.size();
  // With MaxWord 75 the overhead is 18, leaving 57 characters, or 14 whole base64 groups of 42
  // bytes. Less six for the escapes that is 18 pairs, and a full word comes to 56 + 18 = 74
  // characters.
  const std::size_t maxRaw = (MaxWord - overhead) / 4 * 3;  // bytes one word carries
  const std::size_t perWord = (maxRaw - 6) / 2;             // less the two escapes
  const std::string_view pairs = std::string_view(jis).substr(3, jis.size() - 6);
  std::string out;
  for (std::size_t at = 0; at < pairs.size(); at += perWord * 2) {
    if (!out.empty()) out += "\r\n ";
    out += word(std::string(kKanjiIn) + std::string(pairs.substr(at, perWord * 2)) + kKanjiOut);
  }
  return out;
}

std::string EncodeHeader(std::string_view s, std::size_t MaxWord) {
  std::string out, run;
  // Start of the plain text not yet copied to out; it has meaning only while inRun is false.
  std::size_t plainFrom = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < s.size();) {
    const u8 c = static_cast<u8>(s[i]);
    const bool lead = CodePageLead(c);
    if (lead || HalfKana(c)) {
      if (!inRun) {
        out.append(s.substr(plainFrom, i - plainFrom));
        run.clear();
        inRun = true;
      }
      // The second byte is taken along without a look, because it may equal an ASCII character: in
      // 83 41 the 0x41 would otherwise end the run as "A". A lead byte standing last goes in
      // alone, and sjis2jis83 drops it.
      const std::size_t n = lead && i + 1 < s.size() ? 2 : 1;
      run.append(s.substr(i, n));
      i += n;
    } else {
      if (inRun) {
        out += EncodeRun(run, MaxWord);
        inRun = false;
        plainFrom = i;
      }
      ++i;
    }
  }
  if (inRun) out += EncodeRun(run, MaxWord);
  else out.append(s.substr(plainFrom));
  return out;
}

}  // namespace

std::string CreateHeaderString(std::string_view Sjis) { return EncodeHeader(Sjis, 0); }
std::string CreateHeaderString2(std::string_view Sjis) { return CreateHeaderString(Sjis); }
std::string CreateWireHeaderString(std::string_view Sjis) { return EncodeHeader(Sjis, 75); }

std::string deQ(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '=' && i + 2 < t.size()) {
      const int hi = HexValue(t[i + 1]), lo = HexValue(t[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += t[i];
  }
  return out;
}

void WalkHeaderWords(std::string_view Text, const std::function<void(std::string_view)>& Plain,
                     const std::function<void(std::string&&, bool)>& Word) {
  struct TKind {
    std::string_view Prefix;
    bool Q;
    bool Utf8;
  };
  static constexpr TKind kKinds[] = {
      {"=?ISO-2022-JP?B?", false, false}, {"=?ISO-2022-JP?Q?", true, false},
      {"=?UTF-8?B?", false, true},        {"=?UTF-8?Q?", true, true},
      {"=?SHIFT_JIS?Q?", true, false},    {"=?SHIFT_JIS?B?", false, false},
  };
  // Only the first kind found is decoded.
  const TKind* kind = nullptr;
  // The order of the table decides, not the place in the text. If a UTF-8 word stands before an
  // ISO-2022-JP B word, the latter is decoded and the UTF-8 word reaches Plain as written.
  for (const TKind& k : kKinds) {
    if (FindCi(Text, k.Prefix, 0) != std::string_view::npos) {
      kind = &k;
      break;
    }
  }
  if (kind == nullptr) {
    Plain(Text);
    return;
  }
  // Each word, left to right; a prefix without its "?=" is only dropped.
  // The search goes on after the word, so decoded bytes are never taken
  // for a word.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = FindCi(Text, kind->Prefix, pos);
    if (at == std::string_view::npos) break;
    Plain(Text.substr(pos, at - pos));
    pos = at + kind->Prefix.size();
    // Searching from behind the prefix matters for Q words: in "=?UTF-8?Q?=E3" the last "?" of the
    // prefix and the "=" after it would otherwise pass for the end mark.
    const std::size_t end = Text.find("?=", pos);
    if (end == std::string_view::npos) continue;
    std::string word(Text.substr(pos, end - pos));
    pos = end + 2;
    if (kind->Q) {
      // Underscores must become blanks before deQ runs, so that an underscore written as "=5F"
      // survives as one.
      for (char& c : word) {
        if (c == '_') c = ' ';
      }
      Word(deQ(word), kind->Utf8);
    } else {
      Word(DecodeBase64(word), kind->Utf8);
    }
  }
  Plain(Text.substr(pos));
}

std::string DecodeHeaderString(std::string_view Text) {
  // Each word is replaced by its bytes (UTF-8 ones as JIS) and ESC ( J.
  std::string out;
  out.reserve(Text.size());
  WalkHeaderWords(
      Text, [&](std::string_view plain) { out.append(plain); },
      [&](std::string&& bytes, bool utf8) {
        // UTF-8 words are brought to JIS so that they end in the same escapes as the ISO-2022-JP
        // words; a character that CP932 lacks is already lost at this step.
        if (utf8) bytes = sjis2jis83(platform::Utf8ToCp932(bytes));
        // A closing escape the word already has, in either form, is taken off first, so that the
        // one added below is not doubled and text after the word is read in one-byte mode.
        DropSuffixCi(bytes, "\x1b(J");
        DropSuffixCi(bytes, "\x1b(B");
        out += bytes;
        out += kKanjiOut;
      });
  return out;
}

}  // namespace castra::mail
