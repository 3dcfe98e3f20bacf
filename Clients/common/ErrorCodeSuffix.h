// The suffix of the tools' error boxes that names where a failure arose.
#pragma once

#include <string>

namespace castra::client {

// " (" + Application + "-" + Place + "-" + Code + ")".
inline std::string NVErrorCodeSuffix(const std::string& Application, const std::string& Place,
                                     const std::string& Code) {
  return " (" + Application + "-" + Place + "-" + Code + ")";
}

}  // namespace castra::client
