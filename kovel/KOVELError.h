// The error raised by the protocol transport: a client that cannot open
// its connection ("could not open socket(client)"), a listener that cannot
// listen, a stream copy that breaks off.
#pragma once

#include <stdexcept>

namespace kovel {

class EKOVELError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kovel
