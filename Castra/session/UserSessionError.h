// The SESSION service's own failures; a handler turns each into a "Fail"
// reply carrying its message.
#pragma once

#include <stdexcept>

namespace castra {

class EUserSessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace castra
