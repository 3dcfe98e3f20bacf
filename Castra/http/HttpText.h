// Small text helpers the gateway's units share.
#pragma once

#include <string>
#include <string_view>

#include "kovel/KovelTools.h"

namespace castra::http {

// ASCII letters lowered; other bytes kept.
inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of a hexadecimal digit, -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The protocol's text escaping of element texts, on and off.
inline std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
inline std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

}  // namespace castra::http
