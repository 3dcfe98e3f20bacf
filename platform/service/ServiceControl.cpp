/*
 * Decides which strings pass as service names and which back end serves the caller. The back end
 * is chosen afresh at each call, from the environment and the state of the machine, and nothing is
 * remembered between calls.
 */
#include "platform/service/ServiceControl.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/service/PidFileService.h"
#include "platform/service/SystemdService.h"

namespace platform::service {

bool ValidServiceName(std::string_view Name) {
  if (Name.empty() || Name.size() > 200 || Name.front() == '-' || Name.front() == '.') return false;
  for (char c : Name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::string BareServiceName(std::string_view Name) {
  constexpr std::string_view suffix = ".service";
  // The strict > leaves a name that is only ".service" whole rather than empty; "db.service" gives
  // "db", and "a.service.service" loses one suffix only.
  if (Name.size() > suffix.size() && Name.substr(Name.size() - suffix.size()) == suffix)
    Name.remove_suffix(suffix.size());
  return std::string(Name);
}

bool SystemdRuns() {
  struct stat st{};
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<TServiceControl> OpenServiceControl(const std::string& DefaultFolder) {
  const char* folder = std::getenv("CASTRA_SERVICE_DIR");
  if (folder != nullptr && *folder != '\0') return std::make_unique<TPidFileService>(folder);
  if (SystemdRuns()) return std::make_unique<TSystemdService>();
  return std::make_unique<TPidFileService>(DefaultFolder);
}

}  // namespace platform::service
