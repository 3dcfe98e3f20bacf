#include "Castra/script/DelimitedText.h"

namespace castra::script {

namespace {

constexpr char kQuote = '"';

// Codes 1 to 32; the text never holds a NUL (texts end at their first).
bool IsBlank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// The quoted item at Text[i] (a quote); i ends after its closing quote,
// or at the end of the text when there is none.
std::string QuotedItem(std::string_view Text, size_t& i) {
  std::string item;
  ++i;
  while (i < Text.size()) {
    char c = Text[i++];
    if (c != kQuote) {
      item += c;
      continue;
    }
    if (i < Text.size() && Text[i] == kQuote) {
      item += kQuote;
      ++i;
      continue;
    }
    break;
  }
  return item;
}

}  // namespace

std::vector<std::string> SplitDelimited(std::string_view Text, char Delimiter) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && IsBlank(Text[i])) ++i;
  while (i < n) {
    if (Text[i] == kQuote) {
      items.push_back(QuotedItem(Text, i));
    } else {
      size_t start = i;
      while (i < n && !IsBlank(Text[i]) && Text[i] != Delimiter) ++i;
      items.emplace_back(Text.substr(start, i - start));
    }
    while (i < n && IsBlank(Text[i])) ++i;
    if (i < n && Text[i] == Delimiter) {
      if (i + 1 == n) items.emplace_back();
      ++i;
      while (i < n && IsBlank(Text[i])) ++i;
    }
  }
  return items;
}

std::string JoinCommaText(const std::vector<std::string>& Items) {
  if (Items.size() == 1 && Items[0].empty()) return "\"\"";
  std::string out;
  bool first = true;
  for (const std::string& item : Items) {
    if (!first) out += ',';
    first = false;
    bool quote = false;
    for (char c : item) {
      if (IsBlank(c) || c == kQuote || c == ',' || c == '\0') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      out += item;
      continue;
    }
    out += kQuote;
    for (char c : item) {
      if (c == kQuote) out += kQuote;
      out += c;
    }
    out += kQuote;
  }
  return out;
}

}  // namespace castra::script
