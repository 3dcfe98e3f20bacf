// Helpers of the tests of texts longer than their database column: texts
// of a given length, and the log lines a refusal must never be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/CastraServer.h"

namespace castra_test {

// N copies of C, one character of any number of bytes ("a", "漢").
inline std::string Repeated(std::size_t N, std::string_view C) {
  std::string s;
  s.reserve(N * C.size());
  for (std::size_t i = 0; i < N; ++i) s += C;
  return s;
}

// The lines of Module that report an exception (cut to 200 bytes).
inline std::vector<std::string> ExceptionLines(EventLogCatcher& Log, const std::string& Module) {
  std::vector<std::string> out;
  for (const std::string& m : Log.Messages(Module)) {
    if (m.find("*EXCEPTION*") != std::string::npos) out.push_back(m.substr(0, 200));
  }
  return out;
}

}  // namespace castra_test
