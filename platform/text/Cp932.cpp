// UTF-8 <-> CP932 over iconv.
//
// Each thread keeps one converter per direction and resets it before every
// call, so the functions are safe to call from any thread at once. iconv
// stops at the first character it cannot handle; we then write the
// replacement, step over the offending input and carry on, so one bad
// character never costs the rest of the text. The characters iconv writes
// as another's look-alike, or drops, are found before it sees them and
// count as refused.
#include "platform/text/Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// One open iconv descriptor, closed with its thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv_open(") + to + ", " + from +
                               ") failed: " + std::strerror(errno));
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Bytes to step over in UTF-8 input at p (n bytes left) when iconv
// refuses them: a whole well-formed sequence (a character without a CP932
// form), else the bytes one replacement stands for.
size_t Utf8SkipLength(const unsigned char* p, size_t n) {
  char32_t c;
  return Utf8CharAt(std::string_view(reinterpret_cast<const char*>(p), n), 0, c, TBadUtf8::Replace);
}

// Bytes to step over in CP932 input at p when iconv refuses them: a lead
// byte with a well-formed trail byte is one unmapped character (two
// bytes); anything else is one bad byte.
size_t Cp932BadLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  if (lead && n >= 2) {
    unsigned char t = p[1];
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) return 2;
  }
  return 1;
}

// Runs cd over in. skip(p, n) says how many input bytes to drop after a
// refused character; replacement is written in their place.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view in, std::string_view replacement, Skip skip) {
  std::string out;
  out.resize(in.size() * 2 + 16);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state

  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;

  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<size_t>(-1)) break;

    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) {
      // Not expected from a converter of fixed encodings; keep what we
      // have and mark the rest as lost rather than loop.
      out.resize(used);
      out.append(replacement);
      return out;
    }
    // EILSEQ: a character that is invalid or has no target form.
    // EINVAL: an incomplete sequence at the end of the input, all of
    // which goes. skip sees every refusal, so it may note where.
    const bool incomplete = errno == EINVAL;
    size_t n = skip(reinterpret_cast<const unsigned char*>(src), srcLeft);
    if (incomplete) n = srcLeft;
    if (n == 0 || n > srcLeft) n = 1;
    src += n;
    srcLeft -= n;
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    std::memcpy(out.data() + used, replacement.data(), replacement.size());
    used += replacement.size();
  }

  // Flush any shift state (none for these encodings, but cheap).
  for (;;) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

}  // namespace

bool IsAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Four words at a time, then one: a reply is mostly ASCII throughout.
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    std::memcpy(w, p, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) return false;
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

namespace {

// This thread's converters.
iconv_t ToCp932() {
  thread_local Converter toCp932("CP932", "UTF-8");
  return toCp932.get();
}

iconv_t ToUtf8() {
  thread_local Converter toUtf8("UTF-8", "CP932");
  return toUtf8.get();
}

// The length of the character at p (n bytes left) when iconv writes it as
// bytes that read back as another character, or drops it; 0 for any
// other. The nine look-alikes count only when they are refused.
std::size_t MisreadAt(const unsigned char* p, std::size_t n, TLookAlikes lookAlikes) {
  const bool refused = lookAlikes == TLookAlikes::Refused;
  switch (p[0]) {
    case 0xC2:  // U+00A2, U+00A3, U+00A5, U+00AC
      if (refused && n >= 2 && (p[1] == 0xA2 || p[1] == 0xA3 || p[1] == 0xA5 || p[1] == 0xAC)) return 2;
      return 0;
    case 0xE2:  // U+2014, U+2016, U+203E; U+2212
      if (refused && n >= 3 &&
          ((p[1] == 0x80 && (p[2] == 0x94 || p[2] == 0x96 || p[2] == 0xBE)) || (p[1] == 0x88 && p[2] == 0x92)))
        return 3;
      return 0;
    case 0xE3:  // U+301C
      return refused && n >= 3 && p[1] == 0x80 && p[2] == 0x9C ? 3 : 0;
    case 0xF3:  // U+E0000..U+E007F, which iconv drops
      return n >= 4 && p[1] == 0xA0 && (p[2] == 0x80 || p[2] == 0x81) && (p[3] & 0xC0) == 0x80 ? 4 : 0;
    default:
      return 0;
  }
}

// The offset from `from` on of the first character MisreadAt finds, with
// its length in length; npos when there is none.
std::size_t NextMisread(std::string_view utf8, std::size_t from, TLookAlikes lookAlikes, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = from; i < utf8.size(); ++i) {
    // Each starts with a lead byte, which no byte inside a character is.
    if (p[i] < 0xC2) continue;
    length = MisreadAt(p + i, utf8.size() - i, lookAlikes);
    if (length != 0) return i;
  }
  return std::string_view::npos;
}

// UTF-8 to CP932 with '?' for each character without a form, skip seeing
// every one of them as the converter's refusals do.
template <typename Skip>
std::string WriteCp932(std::string_view utf8, TLookAlikes lookAlikes, Skip skip) {
  std::size_t length = 0;
  std::size_t at = NextMisread(utf8, 0, lookAlikes, length);
  if (at == std::string_view::npos) return Convert(ToCp932(), utf8, "?", skip);
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  std::string out;
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    if (at > from) out += Convert(ToCp932(), utf8.substr(from, at - from), "?", skip);
    skip(p + at, length);
    out += '?';
    from = at + length;
    at = NextMisread(utf8, from, lookAlikes, length);
  }
  if (from < utf8.size()) out += Convert(ToCp932(), utf8.substr(from), "?", skip);
  return out;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8, TLookAlikes lookAlikes) {
  if (utf8.empty()) return {};
  if (IsAscii(utf8)) return std::string(utf8);
  return WriteCp932(utf8, lookAlikes, Utf8SkipLength);
}

bool Utf8ToCp932Exact(std::string_view utf8, std::string& cp932, TLookAlikes lookAlikes) {
  if (IsAscii(utf8)) {
    cp932.assign(utf8);
    return true;
  }
  bool exact = true;
  cp932 = WriteCp932(utf8, lookAlikes, [&exact](const unsigned char* p, size_t n) {
    exact = false;
    return Utf8SkipLength(p, n);
  });
  return exact;
}

std::string Cp932Unmappable(std::string_view utf8, TLookAlikes lookAlikes) {
  std::string found;
  if (IsAscii(utf8)) return found;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    const size_t n = Utf8CharAt(utf8, i, c, TBadUtf8::Replace);
    if (static_cast<unsigned char>(utf8[i]) >= 0x80) {
      const std::string_view ch = utf8.substr(i, n);
      std::string shown;
      if (Utf8CharAt(utf8, i, c) == 0) {
        shown = "\xEF\xBF\xBD";  // a broken character
      } else if (Utf8ToCp932(ch, lookAlikes) == "?") {
        shown = std::string(ch);
      }
      if (!shown.empty() && found.find(shown) == std::string::npos) found += shown;
    }
    i += n;
  }
  return found;
}

std::string Utf8ToCp932OrWhy(std::string_view utf8, std::string& cp932, std::string_view what,
                             TLookAlikes lookAlikes) {
  if (Utf8ToCp932Exact(utf8, cp932, lookAlikes)) return "";
  const std::string lost = Cp932Unmappable(utf8, lookAlikes);
  char32_t c = kReplacementChar;
  if (!lost.empty()) Utf8CharAt(lost, 0, c, TBadUtf8::Replace);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return std::string(what) + " holds a character that Shift_JIS lacks (" + code + ")";
}

bool Utf8ToCp932Marked(std::string_view utf8, std::string& cp932, const char* mark, TBadUtf8 bad) {
  if (Utf8ToCp932Exact(utf8, cp932)) return true;
  cp932.clear();
  std::string one;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c, whole;
    const std::size_t n = Utf8CharAt(utf8, i, c, TBadUtf8::Replace);
    const bool character = Utf8CharAt(utf8, i, whole) != 0;
    if (!character && bad == TBadUtf8::Refuse) return false;
    if (character && Utf8ToCp932Exact(utf8.substr(i, n), one)) {
      cp932 += one;
    } else {
      char code[32];
      std::snprintf(code, sizeof code, mark, static_cast<unsigned>(c));
      cp932 += code;
    }
    i += n;
  }
  return true;
}

std::string Utf8ToCp932Shown(std::string_view utf8) {
  std::string cp932;
  Utf8ToCp932Marked(utf8, cp932, "<U+%04X>", TBadUtf8::Replace);
  return cp932;
}

std::string FoldCp932LookAlikes(std::string_view utf8) {
  std::size_t length = 0;
  std::size_t at = NextMisread(utf8, 0, TLookAlikes::Refused, length);
  if (at == std::string_view::npos) return std::string(utf8);
  std::string out;
  std::size_t from = 0;
  for (; at != std::string_view::npos; at = NextMisread(utf8, from, TLookAlikes::Refused, length)) {
    const std::string_view ch = utf8.substr(at, length);
    out.append(utf8.substr(from, at - from));
    // A language tag stays; it is no look-alike.
    std::string windows;
    if (Utf8ToCp932Exact(ch, windows, TLookAlikes::AsWindows)) {
      out += Cp932ToUtf8(windows);
    } else {
      out.append(ch);
    }
    from = at + length;
  }
  out.append(utf8.substr(from));
  return out;
}

std::string Cp932ToUtf8(std::string_view cp932) {
  if (cp932.empty()) return {};
  if (IsAscii(cp932)) return std::string(cp932);
  return Convert(ToUtf8(), cp932, "\xEF\xBF\xBD", Cp932BadLength);
}

bool Cp932ToUtf8Exact(std::string_view cp932, std::string& utf8) {
  std::size_t faultAt;
  return Cp932ToUtf8Exact(cp932, utf8, faultAt);
}

bool Cp932ToUtf8Exact(std::string_view cp932, std::string& utf8, std::size_t& FaultAt) {
  FaultAt = std::string_view::npos;
  if (IsAscii(cp932)) {
    utf8.assign(cp932);
    return true;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(cp932.data());
  utf8 = Convert(ToUtf8(), cp932, "\xEF\xBF\xBD", [&](const unsigned char* p, size_t n) {
    if (FaultAt == std::string_view::npos) FaultAt = static_cast<std::size_t>(p - base);
    return Cp932BadLength(p, n);
  });
  return FaultAt == std::string_view::npos;
}

bool IsShiftJisName(std::string_view encoding) {
  // Compare without case and without the separators that spellings differ in.
  std::string key;
  for (char c : encoding) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static const char* const kNames[] = {
      "shiftjis", "sjis",  "cp932",      "windows31j",   "mskanji",
      "xsjis",    "ms932", "csshiftjis", "cswindows31j", "windows932",
  };
  for (const char* name : kNames) {
    if (key == name) return true;
  }
  return false;
}

}  // namespace platform
