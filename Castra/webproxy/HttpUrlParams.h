// The parameter text of the HTTP gateway's JSON interface and page proxy:
// "key=value" pairs joined by "&", form-coded. ParseURLParams splits a
// whole text (a request body, "&" and the query) into parallel key and
// value lists, in order; keys keep their letter case and duplicates are all
// kept, so a handler looks a key up with the first match (TUrlParams).
//
// The text may be as long as the HTTP server lets a body be; every pair is
// taken, however far into the text it stands, and values are taken whole.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace castra::webproxy {

// A "%" not followed by two hexadecimal digits, or a key or value that
// decodes to no text a document can carry.
class EUrlDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Form decoding: "+" is a blank, "%" and two hexadecimal digits that byte,
// "%%" a single "%". Raises EUrlDecodeError for any other "%".
std::string UrlFormDecode(std::string_view Text);

// Splits Text into pairs: blanks and control characters around the whole
// text, the pair, the key and the value are trimmed; a pair without "="
// is skipped; the key is the text before the first "=". Key and value are
// form-decoded and read as UTF-8, every character kept (one Shift_JIS
// cannot hold goes on as itself: the requests made of it carry it as a
// character reference). Appends to Keys and Values. Raises EUrlDecodeError,
// also for a key or value that decodes to bytes that are no UTF-8 or to a
// character XML does not allow ("%00", "%01"): "<key> parameter holds
// U+0000, a character XML does not allow"; nothing of it is cut or dropped.
void ParseURLParams(std::string_view Text, std::vector<std::string>& Keys,
                    std::vector<std::string>& Values);

// The parsed pairs, looked up by the first match of a key.
class TUrlParams {
 public:
  explicit TUrlParams(std::string_view Text) { ParseURLParams(Text, FKeys, FValues); }

  // The value of the first pair named Key, or nullopt.
  std::optional<std::string> Find(std::string_view Key) const;
  // The same, removing that pair.
  std::optional<std::string> Take(std::string_view Key);
  // The value, or Default when the key is missing.
  std::string Get(std::string_view Key, std::string_view Default = "") const;

  const std::vector<std::string>& Keys() const { return FKeys; }
  const std::vector<std::string>& Values() const { return FValues; }

 private:
  std::vector<std::string> FKeys;
  std::vector<std::string> FValues;
};

}  // namespace castra::webproxy
