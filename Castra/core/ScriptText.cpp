#include "Castra/core/ScriptText.h"

#include <stdexcept>

#include "platform/text/Cp932.h"

namespace castra {

namespace {

bool IsAscii(std::string_view s) {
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

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of "\u" and 4 hexadecimal digits at Text[i], or -1.
int EscapeAt(std::string_view Text, size_t i) {
  if (i + 6 > Text.size() || Text[i] != '\\' || Text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = HexValue(Text[i + k]);
    if (d < 0) return -1;
    v = (v << 4) | d;
  }
  return v;
}

constexpr unsigned kReplacement = 0xFFFD;

}  // namespace

std::string AnsiForm(std::string_view Utf8) {
  if (IsAscii(Utf8)) return std::string(Utf8);
  return platform::Cp932ToUtf8(platform::Utf8ToCp932(Utf8));
}

std::string StrictAnsiForm(std::string_view Utf8) {
  if (!platform::IsUtf8(Utf8)) return {};
  return AnsiForm(Utf8);
}

std::string UCS2Encode(std::string_view Utf8) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(Utf8.size());
  for (size_t i = 0; i < Utf8.size();) {
    unsigned char c = static_cast<unsigned char>(Utf8[i]);
    unsigned cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      throw std::runtime_error("USC-4 not supported");
    } else {
      cp = '?';  // a byte that starts no character
      len = 1;
    }
    if (len > 1) {
      if (i + len > Utf8.size()) {
        cp = '?';
        len = Utf8.size() - i;
      } else {
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(Utf8[i + k]) & 0x3F);
      }
    }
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
        AppendUtf8(out, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
        i += 6;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // a low surrogate without its high one
    } else {
      AppendUtf8(out, static_cast<unsigned>(cp));
    }
  }
  return out;
}

}  // namespace castra
