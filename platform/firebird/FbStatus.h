// The status vector of one client-library call and its conversion into
// EFbError. Internal to the Firebird layer: only its sources include the
// client library's header.
#pragma once

#include <ibase.h>

#include <string_view>

#include "platform/firebird/FbError.h"

namespace platform::fb {

// One status vector; Check raises EFbError when the last call failed.
struct TFbStatus {
  ISC_STATUS_ARRAY v{};
  ISC_STATUS* operator&() { return v; }
  bool Failed() const { return v[0] == 1 && v[1] != 0; }
  // Raises EFbError with the library's texts, Context first when given.
  void Check(std::string_view Context = {}) const;
  // The library's texts of the last failure, joined by line breaks.
  std::string Text() const;
};

}  // namespace platform::fb
