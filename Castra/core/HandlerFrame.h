// The frame a request handler runs its work in: the reply skeleton for the
// request first, then the work, and any failure turned into a "Fail" reply
// with the failure's message and ErrorCode. Results the work had already
// added are dropped, so a failed reply carries none of them.
#pragma once

#include <functional>
#include <string>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace castra {

// Where a failure is logged: "<Op>:*EXCEPTION* <message>" under Module.
struct THandlerLog {
  std::string Module;
  std::string Op;
  int Level = 0;
};

// Runs Work for Request. Work sets the "Success" result itself (or answers
// a failure of its own and returns). Always returns true, the handlers'
// result that nobody reads.
bool RunHandler(pugi::xml_document& Request, kovel::Lines& Reply, const std::string& ErrorCode,
                const std::function<void()>& Work, const THandlerLog* Log = nullptr);

}  // namespace castra
