// The lines a bounded refusal log (kovel/RefusalLog.h) wrote, read back:
// how many refusals they tell, each logged on a line of its own or counted
// in a line that says how many were left out.
#pragma once

#include <cctype>
#include <string>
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

}  // namespace castra_test
