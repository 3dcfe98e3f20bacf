// Service control: ask a system service's state, start it and stop it.
//
// Two back ends answer the same interface:
//   - systemd, where systemd is the running init: systemctl, run with an
//     argument list (never through a shell), for NAME.service;
//   - pid files, where CASTRA_SERVICE_DIR names a folder, or where systemd
//     does not run: NAME.service in that folder, its ExecStart started
//     detached with NAME.pid and NAME.log beside it (PidFileService.h).
//
// States are the numbers the administration tools have always used; Linux
// has no paused state, so 5 to 7 never occur.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::service {

enum TServiceState : int {
  ServiceNotInstalled = 0,
  ServiceStopped = 1,       // inactive or failed
  ServiceStartPending = 2,  // activating
  ServiceStopPending = 3,   // deactivating, or still running after a stop
  ServiceRunning = 4,
};

// Raised by every refused or failed service operation, with the reason
// (systemctl's own message where systemctl refused).
class EServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for a service name made of letters, digits and "-_.@" that does not
// begin with "-" or ".", at most 200 characters: a name that can be
// neither a path nor an option.
bool ValidServiceName(std::string_view Name);

// The name without a trailing ".service".
std::string BareServiceName(std::string_view Name);

class TServiceControl {
 public:
  virtual ~TServiceControl() = default;
  // The state of the service; ServiceNotInstalled when there is none.
  virtual int Query(const std::string& Name) = 0;
  // Asks the service to start, returning at once; a running service is
  // left as it is.
  virtual void Start(const std::string& Name) = 0;
  // Asks the service to stop, returning at once; a stopped service is left
  // as it is.
  virtual void Stop(const std::string& Name) = 0;
};

// The back end for this machine: pid files in CASTRA_SERVICE_DIR when that
// is set and not empty; systemd when it is the running init; otherwise pid
// files in DefaultFolder.
std::unique_ptr<TServiceControl> OpenServiceControl(const std::string& DefaultFolder);

// True when systemd is the running init (/run/systemd/system exists).
bool SystemdRuns();

}  // namespace platform::service
