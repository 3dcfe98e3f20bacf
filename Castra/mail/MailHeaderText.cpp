#include "Castra/mail/MailHeaderText.h"

#include <vector>

#include "Castra/mail/MailJConvert.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra::mail {

namespace {

bool Blank(unsigned char c) { return c <= 0x20; }

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && Blank(static_cast<unsigned char>(s[n - 1]))) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && Blank(static_cast<unsigned char>(s[b]))) ++b;
  return TrimRight(s.substr(b));
}

bool NameMatches(std::string_view Line, std::string_view Name) {
  if (Line.size() < Name.size() + 1 || Line[Name.size()] != ':') return false;
  for (std::size_t i = 0; i < Name.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(Line[i]) != lower(Name[i])) return false;
  }
  return true;
}

// The characters after an "=" as the conversion error names them, with
// anything unprintable shown as "?".
std::string Shown(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string DecodeQPLine(std::string_view Line) {
  const std::string s = Trim(Line);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out += s[i];
      continue;
    }
    const std::string_view digits = std::string_view(s).substr(i + 1, 2);
    int value = digits.empty() ? -1 : 0;
    for (char d : digits) {
      const int h = kovel::HexDigitValue(d);
      if (h < 0) {
        value = -1;
        break;
      }
      value = value * 16 + h;
    }
    if (value < 0)
      throw kovel::EConvertError(kovel::NotIntegerText("$" + Shown(digits)));
    if (value == 0) break;  // a zero byte ends the line
    out += static_cast<char>(value);
    i += digits.size();
  }
  return out;
}

// The value of header Name, each of its lines decoded by Decode (the
// text, whether it is the first line).
template <class TDecode>
std::string HeaderValue(std::string_view Name, const kovel::Lines& RawLines, TDecode Decode) {
  for (std::size_t i = 0; i < RawLines.size(); ++i) {
    const std::string& line = RawLines[i];
    if (line.empty()) break;  // the header part ends here
    if (!NameMatches(line, Name)) continue;
    std::string value = Decode(std::string_view(line).substr(Name.size() + 1), true);
    for (std::size_t k = i + 1; k < RawLines.size(); ++k) {
      const std::string& next = RawLines[k];
      if (next.empty() || (next[0] != '\t' && next[0] != ' ')) break;
      value += Decode(Trim(next), false);
    }
    return value;
  }
  return "";
}

}  // namespace

std::string GetHeaderString_DecodeHeaderWithErrorFix(std::string_view Text, bool FirstLine) {
  std::string s(Text);
  ReplaceAll(s, "?==?", "?=$$$$=?");
  s = DecodeHeaderString(s);
  ReplaceAll(s, "\x1b(J \x1b$B", "\x1b$B");
  if (FirstLine && !s.empty() && s[0] == ' ') s.erase(0, 1);
  s = jis2sjis(s);
  ReplaceAll(s, "$$$$", "");
  return TrimRight(s);
}

std::string GetHeaderString(std::string_view Name, const kovel::Lines& RawLines) {
  return HeaderValue(Name, RawLines, GetHeaderString_DecodeHeaderWithErrorFix);
}

std::string DecodeHeaderLineUtf8(std::string_view Text, bool FirstLine) {
  std::string s(Text);
  ReplaceAll(s, "?==?", "?=$$$$=?");
  // The text in pieces: the text between words (raw bytes) and the words.
  struct TPiece {
    std::string Text;
    bool Word = false;
  };
  std::vector<TPiece> pieces;
  bool utf8Words = false;
  WalkHeaderWords(
      s,
      [&](std::string_view plain) {
        if (pieces.empty() || pieces.back().Word) pieces.push_back({});
        pieces.back().Text.append(plain);
      },
      [&](std::string&& bytes, bool utf8) {
        utf8Words = utf8Words || utf8;
        pieces.push_back({std::move(bytes), true});
      });
  // Other words decode as they always have.
  if (!utf8Words) return platform::Cp932ToUtf8(GetHeaderString_DecodeHeaderWithErrorFix(Text, FirstLine));

  // As the Shift_JIS decoding goes, with each word's text kept as UTF-8: a
  // blank between two words goes when the second begins with a character
  // of two bytes (a word that begins otherwise keeps it); the first line's
  // first blank goes; every "$$$$" and the blanks and control characters
  // at the end go. A blank inside a word stays.
  auto twoByteFirst = [](const TPiece& p) {
    return p.Word && sjis2jis83(platform::Utf8ToCp932(p.Text)).rfind("\x1b$B", 0) == 0;
  };
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    TPiece& p = pieces[i];
    if (p.Word || !pieces[i - 1].Word || p.Text.empty() || p.Text[0] != ' ') continue;
    const bool kanjiNext = p.Text.size() == 1 ? i + 1 < pieces.size() && twoByteFirst(pieces[i + 1])
                                              : p.Text.compare(1, 3, "\x1b$B") == 0;
    if (kanjiNext) p.Text.erase(0, 1);
  }
  if (FirstLine) {
    for (TPiece& p : pieces) {
      if (p.Text.empty()) continue;
      if (p.Text[0] == ' ') p.Text.erase(0, 1);
      break;
    }
  }
  std::string out;
  for (const TPiece& p : pieces) {
    if (p.Word) {
      out += platform::WellFormedUtf8(p.Text);
    } else {
      std::string plain = p.Text;
      ReplaceAll(plain, "\x1b(J \x1b$B", "\x1b$B");
      out += platform::Cp932ToUtf8(jis2sjis(plain));
    }
  }
  ReplaceAll(out, "$$$$", "");
  return TrimRight(out);
}

std::string GetHeaderStringUtf8(std::string_view Name, const kovel::Lines& RawLines) {
  return HeaderValue(Name, RawLines, DecodeHeaderLineUtf8);
}

std::string GetContentTypeTagValueByName(std::string_view ContentType, std::string_view Name) {
  if (Name.empty()) return "";
  const std::size_t at = ContentType.find(Name);
  if (at == std::string_view::npos) return "";
  std::string_view tag = ContentType.substr(at);
  tag = tag.substr(0, tag.find(';'));
  const std::size_t eq = tag.find('=');
  if (eq == std::string_view::npos) return "";
  std::string value = Trim(tag.substr(eq + 1));
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  if (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

void DecodeQuotedPrintable(kovel::Lines& Lines) {
  kovel::Lines joined;
  std::string logical;
  bool open = false;
  for (const std::string& raw : Lines) {
    std::string line = TrimRight(raw);
    const bool soft = !line.empty() && line.back() == '=';
    if (soft) line.pop_back();
    logical += line;
    open = true;
    if (!soft) {
      joined.push_back(std::move(logical));
      logical.clear();
      open = false;
    }
  }
  if (open) joined.push_back(std::move(logical));
  Lines.clear();
  kovel::Lines decoded;
  decoded.reserve(joined.size());
  for (const std::string& l : joined) decoded.push_back(DecodeQPLine(l));
  Lines = std::move(decoded);
}

}  // namespace castra::mail
