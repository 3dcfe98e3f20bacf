// Module control client: ask a server for the state of one of its service
// modules, and switch a module on or off, through BASIC requests sent
// encrypted over TCP (even to this host).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace kovel {

// Raised by NVGetModuleStatus: "ModuleName is null", "GetServerInfo failed".
class ENVUtilsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The module's state as BASIC GetServerInfo lists it under Document/Modules
// ("ONLINE", "OFFLINE", ...); "" when the module is not listed.
std::string NVGetModuleStatus(const std::string& Host, int Port, const std::string& ModuleName);

// Sends BASIC StartupModules for the module; true when BASIC answered
// "Success". The module starts later, on the server's next monitor tick.
bool NVStartupModule(const std::string& Host, int Port, const std::string& ModuleName);

// Sends BASIC ShutdownModules, then asks for the module's state every
// PollInterval until it is "OFFLINE". True when it was; false when the
// request failed, ModuleName is empty, or MaxWait passed first. A failing
// state query raises ENVUtilsError.
bool NVShutdownModule(const std::string& Host, int Port, const std::string& ModuleName,
                      std::chrono::milliseconds MaxWait = std::chrono::seconds(120),
                      std::chrono::milliseconds PollInterval = std::chrono::milliseconds(500));

}  // namespace kovel
