/*
 * Splits an address list into entries and draws the bare address from each. ParseMailAddressList
 * finds the parting commas, and AddressOf then scans each trimmed entry again by the same rules
 * for quotes and comments, so the two must change together. AddressesCp932Holds parses only when
 * the whole list does not fit CP932.
 */
#include "Castra/mail/MailAddressList.h"

#include "platform/text/Cp932.h"

namespace castra::mail {

namespace {

std::string Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  const std::size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

// The bare address of one entry: what stands in its angle brackets, or,
// without them, the entry less its comments.
std::string AddressOf(std::string_view Entry) {
  bool quoted = false;
  int comment = 0;
  std::string plain;
  for (std::size_t i = 0; i < Entry.size(); ++i) {
    const char c = Entry[i];
    if (quoted) {
      plain += c;
      // The escaped character is taken along with its backslash, so an escaped quote does not end
      // the quoted part.
      if (c == '\\' && i + 1 < Entry.size()) plain += Entry[++i];
      else if (c == '"') quoted = false;
    } else if (comment > 0) {
      if (c == '(') ++comment;
      else if (c == ')') --comment;
    } else if (c == '(') {
      ++comment;
    } else if (c == '<') {
      // The name gathered so far is dropped. Without a closing bracket the address runs to the end
      // of the entry.
      const std::size_t end = Entry.find('>', i + 1);
      return Trim(Entry.substr(
          i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
    } else {
      if (c == '"') quoted = true;
      plain += c;
    }
  }
  return Trim(plain);
}

}  // namespace

std::vector<TMailAddress> ParseMailAddressList(std::string_view List) {
  std::vector<TMailAddress> out;
  bool quoted = false, angle = false;
  int comment = 0;
  std::size_t from = 0;
  auto take = [&](std::size_t to) {
    std::string entry = Trim(List.substr(from, to - from));
    if (!entry.empty()) {
      std::string addr = AddressOf(entry);
      out.push_back({std::move(entry), std::move(addr)});
    }
    from = to + 1;
  };
  // In "Last, First" <u@h>, b@h with its quotes, the comma at 5 is quoted and passed over; the one
  // at 19 ends the first entry, and the next starts at 20.
  for (std::size_t i = 0; i < List.size(); ++i) {
    const char c = List[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (comment > 0) {
      if (c == '(') ++comment;
      else if (c == ')') --comment;
    } else if (angle) {
      if (c == '>') angle = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == '<') {
      angle = true;
    } else if (c == ',') {
      take(i);
    }
  }
  // The last entry has no comma after it; after a trailing comma this take finds only an empty one
  // and adds nothing.
  if (from <= List.size()) take(List.size());
  return out;
}

std::string AddressesCp932Holds(std::string_view List) {
  if (platform::Cp932Unmappable(List).empty()) return std::string(List);
  std::string out;
  for (const TMailAddress& a : ParseMailAddressList(List)) {
    if (!out.empty()) out += ", ";
    out += platform::Cp932Unmappable(a.Entry).empty() ? a.Entry : a.Addr;
  }
  return out;
}

}  // namespace castra::mail
