// The lines a bounded refusal log (kovel/RefusalLog.h) wrote, read back:
// how many refusals they tell, each logged on a line of its own or counted
// in a line that says how many were left out.
#pragma once

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace castra_test {

// The refusals that the lines of Operation among Messages tell.
inline int RefusalsTold(const std::vector<std::string>& Messages, const std::string& Operation) {
  const std::string own = Operation + ":*WARNING* ";
  int told = 0;
  for (const std::string& m : Messages) {
    if (m.rfind(own, 0) != 0) continue;
    if (m.compare(own.size(), 13, "request from ") == 0) ++told;
    const std::size_t more = m.find(" more refusal");
    if (more == std::string::npos) continue;
    std::size_t from = more;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(m[from - 1]))) --from;
    if (from < more) told += std::stoi(m.substr(from, more - from));
  }
  return told;
}

// Waits until the lines of Operation among Log's messages of Module tell
// at least Count refusals, or Timeout has passed; the number they tell
// then.
template <class TLog>
int WaitRefusalsTold(TLog& Log, const std::string& Module, const std::string& Operation, int Count,
                     std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  int told = RefusalsTold(Log.Messages(Module), Operation);
  while (told < Count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    told = RefusalsTold(Log.Messages(Module), Operation);
  }
  return told;
}

}  // namespace castra_test
