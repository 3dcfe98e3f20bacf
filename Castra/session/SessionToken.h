// New session tokens: "ST" followed by 14 upper-case hexadecimal digits.
// A token is the only proof of a login, so its digits are 56 bits drawn
// from the system's cryptographic random source, never from the clock.
#pragma once

#include <string>
#include <string_view>

namespace castra {

// A fresh token. Raises std::runtime_error when the random source fails.
std::string NewSessionToken();

// What a log line shows of a token: its first six characters ("ST" and
// four digits), enough to tell sessions apart, too few to use one.
inline std::string TokenForLog(std::string_view Token) { return std::string(Token.substr(0, 6)); }

}  // namespace castra
