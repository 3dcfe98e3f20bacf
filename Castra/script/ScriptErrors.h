// The failures of the script engine.
//
// ELUASessionCtrlError: the pool's and the runs' failures ("invalid IDX
// parameter", "WaitForSingleObject() timeout", ...). A script function that
// raises it inside its trap reports the failure to the script (false).
//
// EScriptRunEnd: a failure that ends the script run that caused it (an
// argument count error, "parameter error (script_result)"). The run fails
// with its text; the script cannot catch it with pcall.
#pragma once

#include <stdexcept>

namespace castra {

class ELUASessionCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EScriptRunEnd : public ELUASessionCtrlError {
 public:
  using ELUASessionCtrlError::ELUASessionCtrlError;
};

}  // namespace castra
