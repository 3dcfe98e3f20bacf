// TServerControl: what BASIC may do to the server it runs in: switch the
// modules on and off, read their states, ask for the service's halt. The
// service object hands it out (TModuleHost::ServerControl()); a host
// without modules of its own has none.
#pragma once

#include <string>
#include <string_view>

namespace castra {

class TMsgBackupMod;

class TServerControl {
 public:
  virtual ~TServerControl() = default;
  // Whether the module of ClassName runs (false when there is none).
  virtual bool ModuleOnline(std::string_view ClassName) const = 0;
  // Sets the online switch of the module of ClassName, for the monitor's
  // next pass (nothing when there is none).
  virtual void SwitchModule(const std::string& ClassName, bool On) = 0;
  // Whether the service is serving (false once its stop began).
  virtual bool ServerOnline() const = 0;
  // Asks the service to stop itself at the next monitor tick.
  virtual void Halt() = 0;
  // The message backup module, or nullptr.
  virtual TMsgBackupMod* MessageBackup() const = 0;
};

}  // namespace castra
