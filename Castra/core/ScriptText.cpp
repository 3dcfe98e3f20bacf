#include "Castra/core/ScriptText.h"

#include <cstdio>
#include <stdexcept>

#include "platform/text/Utf8.h"

namespace castra {

namespace {

bool IsAscii(std::string_view s) {
  // Unsigned, because a plain char may be signed and would then never reach 0x80.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of "\u" and 4 hexadecimal digits at Text[i], or -1.
int EscapeAt(std::string_view Text, size_t i) {
  // The length test comes first so that the indexing after it stays inside Text.
  if (i + 6 > Text.size() || Text[i] != '\\' || Text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = HexValue(Text[i + k]);
    if (d < 0) return -1;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

std::string WellFormedText(std::string_view Text) {
  if (IsAscii(Text) || platform::IsUtf8(Text)) return std::string(Text);
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    char32_t cp;
    size_t len = platform::Utf8CharAt(Text, i, cp);
    if (len == 0) {
      // The first call returned 0, so the Replace call supplies the step that keeps the loop
      // moving.
      i += platform::Utf8CharAt(Text, i, cp, platform::TBadUtf8::Replace);
      out += '?';
      continue;
    }
    out.append(Text.substr(i, len));
    i += len;
  }
  return out;
}

std::string UCS2Encode(std::string_view Utf8) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(Utf8.size());
  for (size_t i = 0; i < Utf8.size();) {
    char32_t cp;
    size_t len = platform::Utf8CharAt(Utf8, i, cp);
    if (len == 0) {
      // Bytes that are no character: one '?' for what a replacement
      // stands for.
      len = platform::Utf8CharAt(Utf8, i, cp, platform::TBadUtf8::Replace);
      cp = '?';
    } else if (cp > 0xFFFF) {
      char code[16];
      std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(cp));
      throw std::runtime_error(std::string("USC-4 not supported") + code);
    }
    // Advanced before the switch, since its cases continue straight to the next round.
    i += len;
    switch (cp) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    }
  }
  return out;
}

std::string UCS2Decode(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    const int cp = EscapeAt(Text, i);
    if (cp < 0) {
      out += Text[i++];
      continue;
    }
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate joins the low one that follows it.
      const int low = EscapeAt(Text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        platform::AppendUtf8(out, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
        i += 6;
      } else {
        // Only the high half has been consumed; whatever follows is read afresh in the next round.
        platform::AppendUtf8(out, platform::kReplacementChar);
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      platform::AppendUtf8(out, platform::kReplacementChar);  // a low surrogate without its high one
    } else {
      platform::AppendUtf8(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

}  // namespace castra
