// The systemd back end of the service layer: systemctl, started with an
// argument list and its output read back, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/service/ServiceControl.h"

namespace platform::service {

// The command lines (argv[0] first) the back end runs for a service name
// without ".service": the state query, and start or stop ("start" or
// "stop" as Verb), which ask no password and return without waiting for
// the job.
std::vector<std::string> SystemctlQueryArgs(const std::string& Name);
std::vector<std::string> SystemctlControlArgs(const std::string& Verb, const std::string& Name);

// The state number of a unit's LoadState and ActiveState.
int StateFromSystemd(const std::string& LoadState, const std::string& ActiveState);

class TSystemdService : public TServiceControl {
 public:
  int Query(const std::string& Name) override;
  void Start(const std::string& Name) override;
  void Stop(const std::string& Name) override;

 private:
  void Control(const std::string& Verb, const std::string& Name);
};

}  // namespace platform::service
