// EJobAbort: a data-service job that gives up (a refused sender, a lock
// wait that expired, a sub-request that failed). Its text becomes the
// reply's ErrorText.
#pragma once

#include <stdexcept>

namespace castra {

class EJobAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace castra
