// New session tokens: "ST" followed by 14 upper-case hexadecimal digits.
// A token is the only proof of a login, so its digits are 56 bits drawn
// from the system's cryptographic random source, never from the clock.
#pragma once

#include <string>

namespace castra {

// A fresh token. Raises std::runtime_error when the random source fails.
std::string NewSessionToken();

}  // namespace castra
