// ECSVIFJobAbort: the failure of the CSV packet gateway. A packet handler
// raises it with the text its reply carries; the commands of the CSVIF
// service raise it with the text their "Fail" reply carries.
#pragma once

#include <stdexcept>

namespace castra {

class ECSVIFJobAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace castra
