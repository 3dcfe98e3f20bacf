// EAlarmJobAbort: the failure of an ALARM command or of one exchange with
// an alarm device. A handler answers it "Fail" with its message.
#pragma once

#include <stdexcept>

namespace castra {

class EAlarmJobAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace castra
