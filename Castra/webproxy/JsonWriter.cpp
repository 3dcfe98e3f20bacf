#include "Castra/webproxy/JsonWriter.h"

#include "Castra/core/ScriptText.h"

namespace castra::webproxy {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonEscape(std::string_view Utf8) {
  std::string quoted;
  quoted.reserve(Utf8.size());
  for (std::size_t i = 0; i < Utf8.size(); ++i) {
    const char c = Utf8[i];
    // The yen sign's ANSI form is the byte of '\' (the code page's own
    // mapping), which would come back as a bare backslash: it is written
    // as its escape before the conversion, in ASCII that passes unchanged.
    if (c == '\xC2' && i + 1 < Utf8.size() && Utf8[i + 1] == '\xA5') {
      quoted += "\\u00A5";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // The "\u" coding leaves '"' and '\' as they are, so the escapes made
  // above pass through it unchanged.
  return UCS2Encode(AnsiForm(quoted));
}

bool IsJsonScalar(std::string_view t) {
  if (t == "true" || t == "false" || t == "null") return true;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !Digit(t[i])) return false;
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
  if (!FBody.empty()) FBody += ',';
  FBody += '"';
  FBody += JsonEscape(Name);
  FBody += "\":";
}

TJsonObject& TJsonObject::String(std::string_view Name, std::string_view Value) {
  this->Name(Name);
  FBody += '"';
  FBody += JsonEscape(Value);
  FBody += '"';
  return *this;
}

TJsonObject& TJsonObject::Bare(std::string_view Name, std::string_view Value) {
  if (!IsJsonScalar(Value)) return String(Name, Value);
  this->Name(Name);
  FBody += Value;
  return *this;
}

TJsonObject& TJsonObject::Object(std::string_view Name, const TJsonObject& Member, bool Padded) {
  this->Name(Name);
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
