#include "Clients/common/ClientSeams.h"

#include <cstdlib>
#include <string_view>

namespace castra::client {

namespace {

// The port in the variable Name, or Default when it is unset or not a
// port number.
int PortFromEnvironment(const char* Name, int Default) {
  const char* text = std::getenv(Name);
  if (text == nullptr || *text == '\0') return Default;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return Default;
    value = value * 10 + (*p - '0');
    if (value > 65535) return Default;
  }
  return value >= 1 ? static_cast<int>(value) : Default;
}

}  // namespace

int ServerPort() { return PortFromEnvironment("CASTRA_PORT", DefaultServerPort); }

int EventLogPort() { return PortFromEnvironment("CASTRA_LOG_PORT", DefaultEventLogPort); }

std::string ProgramHome() {
  const char* text = std::getenv("CASTRA_HOME");
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(DefaultProgramHome);
}

}  // namespace castra::client
