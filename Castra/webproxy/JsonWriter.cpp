/*
 * Builds JSON answers by appending text. TJsonObject keeps its members in FBody as finished text
 * without the outer braces; Text adds those, so an object can be written out at any point and
 * nested in another through Object. Names and string values pass through JsonEscape, which adds
 * its own escapes first and leaves the rest to UCS2Encode. Bare writes a value without quotes
 * after IsJsonScalar has accepted it, and JsonP wraps the finished text in the callback.
 */
#include "Castra/webproxy/JsonWriter.h"

#include "Castra/core/ScriptText.h"
#include "platform/text/Utf8.h"

namespace castra::webproxy {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonEscape(std::string_view Utf8) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(Utf8.size());
  for (std::size_t i = 0; i < Utf8.size();) {
    char32_t cp;
    std::size_t len = platform::Utf8CharAt(Utf8, i, cp);
    if (len == 0) {
      // Bytes that are no character go to the "\u" coding, which writes
      // them as one '?'.
      len = platform::Utf8CharAt(Utf8, i, cp, platform::TBadUtf8::Replace);
      quoted.append(Utf8.substr(i, len));
    } else if (cp > 0xFFFF) {
      // Beyond the "\u" coding's four digits: JSON's surrogate pair, in
      // ASCII that passes it unchanged.
      const char32_t v = cp - 0x10000;
      for (const char32_t half : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
        quoted += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) quoted += kHex[(half >> shift) & 0xF];
      }
    } else {
      if (cp == '"' || cp == '\\') quoted += '\\';
      quoted.append(Utf8.substr(i, len));
    }
    i += len;
  }
  // The "\u" coding leaves '"' and '\' as they are, so the escapes made
  // above pass through it unchanged.
  return UCS2Encode(quoted);
}

bool IsJsonScalar(std::string_view t) {
  if (t == "true" || t == "false" || t == "null") return true;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !Digit(t[i])) return false;
  // A leading zero must stand alone in the integer part: "0.5" passes, but "007" stops at the
  // second character and fails the final length test.
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && Digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !Digit(t[i])) return false;
    while (i < t.size() && Digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !Digit(t[i])) return false;
    while (i < t.size() && Digit(t[i])) ++i;
  }
  // The whole text must be used up, so "12abc" or "1 " is no scalar.
  return i == t.size();
}

bool ConsistsOfAsciiCharsOnly(std::string_view Text) {
  for (char c : Text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c) || c == '_';
    if (!ok) return false;
  }
  return true;
}

void TJsonObject::Name(std::string_view Name) {
  // An empty FBody means no member yet, as a member adds at least its quotes and colon; this keeps
  // a comma from standing first.
  if (!FBody.empty()) FBody += ',';
  FBody += '"';
  FBody += JsonEscape(Name);
  FBody += "\":";
}

TJsonObject& TJsonObject::String(std::string_view Name, std::string_view Value) {
  // The parameter hides the method of the same name, hence this->.
  this->Name(Name);
  FBody += '"';
  FBody += JsonEscape(Value);
  FBody += '"';
  return *this;
}

TJsonObject& TJsonObject::Bare(std::string_view Name, std::string_view Value) {
  // The empty text is no scalar either, so it is written as "" and the member still has a value.
  if (!IsJsonScalar(Value)) return String(Name, Value);
  this->Name(Name);
  FBody += Value;
  return *this;
}

TJsonObject& TJsonObject::Object(std::string_view Name, const TJsonObject& Member, bool Padded) {
  this->Name(Name);
  // The member is copied in as text; what is added to it afterwards does not show up here.
  FBody += Member.Text(Padded, Padded);
  return *this;
}

std::string TJsonObject::Text(bool Padded, bool PadClose) const {
  std::string out = Padded ? "{ " : "{";
  out += FBody;
  out += PadClose ? " }" : "}";
  return out;
}

std::string JsonP(std::string_view Callback, std::string_view Json) {
  if (Callback.empty()) return std::string(Json);
  std::string out(Callback);
  out += '(';
  out += Json;
  out += ");";
  return out;
}

}  // namespace castra::webproxy
