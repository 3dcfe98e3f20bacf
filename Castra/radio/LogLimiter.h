// A log line that may come in floods (garbage on the radio, malformed
// frames from a noisy neighbour): the first of a run is written at once,
// then at most one a second, carrying the count of the lines left out
// since the last one written.
#pragma once

#include <string>

#include "kovel/ReportPacer.h"

namespace castra::devices {

class TLogLimiter {
 public:
  // The line to write now for Text, or "" when it is left out.
  std::string Admit(const std::string& Text) {
    const int count = FPacer.Due();
    if (count == 0) return "";
    if (count == 1) return Text;
    return Text + " (" + std::to_string(count - 1) + " more such lines left out)";
  }

 private:
  kovel::TReportPacer FPacer;
};

}  // namespace castra::devices
