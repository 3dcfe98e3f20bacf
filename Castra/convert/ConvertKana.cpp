#include "Castra/convert/ConvertKana.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra {

namespace {

const char* const kWhat = "InputText";

// ---- romanisation ----

// Keys of one to four single bytes packed into a number, and the value of
// the first pair in table order with that key, one map per key length.
struct TWalkTable {
  std::array<std::unordered_map<std::uint32_t, std::string>, 5> ByLength;
};

std::uint32_t Pack(std::string_view Bytes) {
  std::uint32_t k = 0;
  for (unsigned char b : Bytes) k = (k << 8) | b;
  return k;
}

// Half-width katakana (U+FF61..U+FF9F, three UTF-8 bytes each) to their
// CP932 bytes 0xA1..0xDF.
std::string HalfKanaBytes(std::string_view Utf8) {
  std::string out;
  for (size_t i = 0; i < Utf8.size();) {
    char32_t c = 0;
    const size_t len = platform::Utf8CharAt(Utf8, i, c);
    if (len == 0 || c < 0xFF61 || c > 0xFF9F) throw std::logic_error("the kana table holds a letter that is no half-width kana");
    out += static_cast<char>(c - 0xFF61 + 0xA1);
    i += len;
  }
  return out;
}

TWalkTable MakeWalkTable(bool FromKana) {
  TWalkTable t;
  for (const TKanaPair& p : KanaToAlphaTable()) {
    const std::string kana = HalfKanaBytes(p.Kana);
    const std::string& key = FromKana ? kana : std::string(p.Letters);
    const std::string value = FromKana ? std::string(p.Letters) : kana;
    t.ByLength[key.size()].emplace(Pack(key), value);  // keeps the first
  }
  return t;
}

const TWalkTable& KanaKeys() {
  static const TWalkTable t = MakeWalkTable(true);
  return t;
}

const TWalkTable& LetterKeys() {
  static const TWalkTable t = MakeWalkTable(false);
  return t;
}

std::string Walk(std::string_view In, const TWalkTable& Table) {
  std::string out;
  out.reserve(In.size() * 2);
  size_t i = 0;
  while (i < In.size()) {
    const unsigned char b = static_cast<unsigned char>(In[i]);
    if (IsCp932LeadByte(b) && i + 1 < In.size()) {
      out.append(In.substr(i, 2));
      i += 2;
      continue;
    }
    size_t used = 0;
    for (size_t len = 4; len >= 1 && used == 0; --len) {
      if (i + len > In.size()) continue;
      const auto& keys = Table.ByLength[len];
      auto it = keys.find(Pack(In.substr(i, len)));
      if (it != keys.end()) {
        out += it->second;
        used = len;
      }
    }
    if (used == 0) {
      out += In[i];
      used = 1;
    }
    i += used;
  }
  return out;
}

// ---- width ----

// Calls Fn with each code point of Text, in order.
template <class F>
void ForEachChar(const icu::UnicodeString& Text, F Fn) {
  for (int32_t i = 0; i < Text.length();) {
    const UChar32 c = Text.char32At(i);
    i += U16_LENGTH(c);
    Fn(c);
  }
}

[[noreturn]] void IcuFail(const char* What, UErrorCode Status) {
  throw ECodePageError(std::string(What) + " failed (" + u_errorName(Status) + ")");
}

// ICU's transliterators define the width mappings. They map one
// character at a time (the joining of a kana and its mark is a step of our
// own, below), so each is run once per Shift_JIS character, when first
// needed, and a conversion looks its characters up: no transliterator runs
// per request, and none is shared between threads (ICU serialises the
// rule-based ones behind one process-wide lock).
std::unique_ptr<icu::Transliterator> MakeZen2Han() {
  // Characters whose half-width forms CP932 lacks keep their full-width
  // form: the arrows, the box line, the square and circle, the full-width
  // macron and broken bar.
  icu::UnicodeString rules = icu::UnicodeString::fromUTF8(
      "::[^\\u2190-\\u2193\\u2502\\u25A0\\u25CB\\uFFE3\\uFFE4] ;"
      "::Hiragana-Katakana ;"
      "::Fullwidth-Halfwidth ;");
  UParseError pe;
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createFromRules("CastraZen2Han", rules, UTRANS_FORWARD, pe, st));
  if (U_FAILURE(st)) IcuFail("the full-to-half-width transliterator", st);
  return t;
}

std::unique_ptr<icu::Transliterator> MakeHan2Zen() {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance("Halfwidth-Fullwidth", UTRANS_FORWARD, st));
  if (U_FAILURE(st)) IcuFail("the half-to-full-width transliterator", st);
  return t;
}

// The characters a transliterator changes, with what it makes of each.
using TWidthMap = std::unordered_map<UChar32, icu::UnicodeString>;

// A width is one of Shift_JIS bytes: a form ICU gives that CP932 writes
// as a look-alike is the character those bytes are (the half-width of
// "￥" is 0x5C, a backslash; that of "￠" is "￠" itself).
TWidthMap MapOf(const icu::Transliterator& T) {
  TWidthMap map;
  std::string utf8;
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (!Cp932Has(static_cast<char32_t>(c))) continue;
    const icu::UnicodeString one(c);
    icu::UnicodeString s = one;
    T.transliterate(s);
    utf8.clear();
    s.toUTF8String(utf8);
    s = icu::UnicodeString::fromUTF8(platform::FoldCp932LookAlikes(utf8));
    if (s != one) map.emplace(c, s);
  }
  return map;
}

const TWidthMap& WidthMap(bool ToHalf) {
  static const TWidthMap zen2han = MapOf(*MakeZen2Han());
  static const TWidthMap han2zen = MapOf(*MakeHan2Zen());
  return ToHalf ? zen2han : han2zen;
}

// Text with every character replaced by its mapping.
icu::UnicodeString Mapped(const icu::UnicodeString& Text, bool ToHalf) {
  const TWidthMap& map = WidthMap(ToHalf);
  icu::UnicodeString out;
  ForEachChar(Text, [&](UChar32 c) {
    auto it = map.find(c);
    if (it != map.end()) {
      out.append(it->second);
    } else {
      out.append(c);
    }
  });
  return out;
}

const icu::Normalizer2& Nfc() {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
  if (U_FAILURE(st) || n == nullptr) IcuFail("the NFC normaliser", st);
  return *n;
}

constexpr char32_t kCombiningVoiced = 0x3099, kCombiningSemiVoiced = 0x309A;
constexpr char32_t kSpacingVoiced = 0x309B, kSpacingSemiVoiced = 0x309C;

// The spacing form of a combining voiced or semi-voiced mark.
UChar32 SpacingMark(UChar32 Combining) {
  return static_cast<UChar32>(Combining == kCombiningVoiced ? kSpacingVoiced : kSpacingSemiVoiced);
}

// Text checked for CP932, as UTF-16 for ICU.
icu::UnicodeString CheckedInput(std::string_view Text) {
  return icu::UnicodeString::fromUTF8(Cp932ToUtf8Strict(Utf8ToCp932Strict(Text, kWhat)));
}

// The result back to UTF-8 through CP932, refusing what CP932 lacks.
std::string CheckedOutput(const icu::UnicodeString& Text) {
  std::string utf8;
  Text.toUTF8String(utf8);
  return Cp932ToUtf8Strict(Utf8ToCp932Strict(utf8, "the converted text"));
}

}  // namespace

std::string KanaToAlphaCp932(std::string_view Cp932) { return Walk(Cp932, KanaKeys()); }

std::string AlphaToKanaCp932(std::string_view Cp932) { return Walk(Cp932, LetterKeys()); }

std::string KanaToAlpha(std::string_view Text) {
  return Cp932ToUtf8Strict(KanaToAlphaCp932(Utf8ToCp932Strict(Text, kWhat)));
}

void PrepareKanaTables() {
  WidthMap(true);
  WidthMap(false);
  KanaKeys();
  LetterKeys();
}

std::string AlphaToKana(std::string_view Text) {
  return Cp932ToUtf8Strict(AlphaToKanaCp932(Utf8ToCp932Strict(Text, kWhat)));
}

std::string Zen2Han(std::string_view Text) {
  const icu::UnicodeString s = Mapped(CheckedInput(Text), true);
  // Upper case to lower one character at a time (no final-sigma rule:
  // CP932 has no final sigma); the spacing voiced marks to their
  // half-width forms.
  icu::UnicodeString out;
  ForEachChar(s, [&](UChar32 c) {
    if (c == kSpacingVoiced) {
      c = 0xFF9E;
    } else if (c == kSpacingSemiVoiced) {
      c = 0xFF9F;
    } else {
      // A lower case CP932 lacks (the Angstrom sign's) leaves the letter.
      const UChar32 lower = u_tolower(c);
      if (lower != c && Cp932Has(static_cast<char32_t>(lower))) c = lower;
    }
    out.append(c);
  });
  return CheckedOutput(out);
}

std::string Han2Zen(std::string_view Text) {
  const icu::UnicodeString s = Mapped(CheckedInput(Text), false);
  // The explicit NFC step, for the voiced sound marks only: a full NFC
  // would also change characters CP932 holds as they are (U+212B, the
  // compatibility ideographs). A kana and its mark join where CP932 has
  // the joined kana; a mark that joins nothing becomes the spacing mark,
  // and a joined kana CP932 lacks (ヷ) is split again.
  const icu::Normalizer2& nfc = Nfc();
  icu::UnicodeString out;
  ForEachChar(s, [&](UChar32 c) {
    if (c == kCombiningVoiced || c == kCombiningSemiVoiced) {
      const int32_t n = out.length();
      const UChar32 last = n > 0 ? out.char32At(n - 1) : -1;
      const UChar32 joined = last >= 0 ? nfc.composePair(last, c) : -1;
      if (joined >= 0 && Cp932Has(static_cast<char32_t>(joined))) {
        out.truncate(n - U16_LENGTH(last));
        out.append(joined);
      } else {
        out.append(SpacingMark(c));
      }
      return;
    }
    if (!Cp932Has(static_cast<char32_t>(c))) {
      icu::UnicodeString parts;
      if (nfc.getRawDecomposition(c, parts) && parts.countChar32() == 2) {
        const UChar32 base = parts.char32At(0);
        const UChar32 mark = parts.char32At(parts.length() - 1);
        if ((mark == kCombiningVoiced || mark == kCombiningSemiVoiced) &&
            Cp932Has(static_cast<char32_t>(base))) {
          out.append(base);
          out.append(SpacingMark(mark));
          return;
        }
      }
    }
    out.append(c);
  });
  return CheckedOutput(out);
}

}  // namespace castra
