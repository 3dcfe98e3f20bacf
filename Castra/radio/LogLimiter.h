// A log line that may come in floods (garbage on the radio, malformed
// frames from a noisy neighbour): the first of a run is written at once,
// then at most one a second, carrying the count of the lines left out
// since the last one written.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace castra::devices {

class TLogLimiter {
 public:
  // The line to write now for Text, or "" when it is left out.
  std::string Admit(const std::string& Text) {
    std::lock_guard<std::mutex> lk(FMutex);
    const auto now = std::chrono::steady_clock::now();
    if (FLast != std::chrono::steady_clock::time_point{} && now - FLast < std::chrono::seconds(1)) {
      FLeftOut++;
      return "";
    }
    FLast = now;
    std::string line = Text;
    if (FLeftOut > 0) line += " (" + std::to_string(FLeftOut) + " more such lines left out)";
    FLeftOut = 0;
    return line;
  }

 private:
  std::mutex FMutex;
  std::chrono::steady_clock::time_point FLast{};
  std::uint64_t FLeftOut = 0;
};

}  // namespace castra::devices
