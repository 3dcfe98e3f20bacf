/*
 * Turns form-coded parameter text into two parallel lists and answers lookups over them.
 * ParseURLParams cuts the raw text at "&" and "=" first and decodes afterwards, so a coded "%26"
 * or "%3D" lands inside a key or value instead of splitting it. Decoded text must pass CheckedText
 * before it is stored. The TUrlParams lookups rely on index i naming the same pair in both lists,
 * so both are appended to and erased from together.
 */
#include "Castra/webproxy/HttpUrlParams.h"

#include "Castra/http/HttpText.h"
#include "kovel/XmlChars.h"

namespace castra::webproxy {

namespace {

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and be
// trimmed as blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decoded key or value, refused when it is no text a document can carry
// (the requests it goes into are documents): Whose names it in the error.
std::string CheckedText(std::string Text, const std::string& Whose) {
  if (kovel::TTextFault f = kovel::FindTextFault(Text)) throw EUrlDecodeError(Whose + " holds " + f.Describe());
  return Text;
}

}  // namespace

std::string UrlFormDecode(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < Text.size() && Text[i + 1] == '%') {
      // "%%" is tested before the hexadecimal digits, so "100%%" gives "100%".
      out += '%';
      ++i;
    } else {
      // A digit beyond the end of the text counts as -1, so a cut "%4" is refused below, while
      // "%41" gives 4 * 16 + 1 = 65, "A".
      int hi = i + 1 < Text.size() ? http::HexDigit(Text[i + 1]) : -1;
      int lo = i + 2 < Text.size() ? http::HexDigit(Text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        throw EUrlDecodeError("'" + std::string(Text.substr(i, 3)) + "' is not a valid URL encoding");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

void ParseURLParams(std::string_view Text, std::vector<std::string>& Keys,
                    std::vector<std::string>& Values) {
  std::string_view rest = Trim(Text);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = Trim(rest.substr(0, amp));
    // Without the npos test, amp + 1 would wrap to 0 after the last pair and the loop would never
    // end.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // Trimming comes before decoding, so a coded blank at either end ("%20" or "+") stays part of
    // the key or value.
    std::string key = CheckedText(UrlFormDecode(Trim(pair.substr(0, eq))), "a parameter name");
    std::string value = CheckedText(UrlFormDecode(Trim(pair.substr(eq + 1))), key + " parameter");
    // Stored once both halves have decoded, so a raise leaves no key without its value; pairs
    // before it stay in the lists.
    Keys.push_back(std::move(key));
    Values.push_back(std::move(value));
  }
}

std::optional<std::string> TUrlParams::Find(std::string_view Key) const {
  for (std::size_t i = 0; i < FKeys.size(); ++i) {
    if (FKeys[i] == Key) return FValues[i];
  }
  return std::nullopt;
}

std::optional<std::string> TUrlParams::Take(std::string_view Key) {
  for (std::size_t i = 0; i < FKeys.size(); ++i) {
    if (FKeys[i] == Key) {
      // The value is moved out before the erase; a later pair with the same key then becomes the
      // first match.
      std::string v = std::move(FValues[i]);
      FKeys.erase(FKeys.begin() + static_cast<std::ptrdiff_t>(i));
      FValues.erase(FValues.begin() + static_cast<std::ptrdiff_t>(i));
      return v;
    }
  }
  return std::nullopt;
}

std::string TUrlParams::Get(std::string_view Key, std::string_view Default) const {
  auto v = Find(Key);
  return v ? *v : std::string(Default);
}

}  // namespace castra::webproxy
