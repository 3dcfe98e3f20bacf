// The pid-file back end of the service layer, for machines without systemd
// and for tests. A service NAME lives in one folder:
//   NAME.service   its unit file; ExecStart, WorkingDirectory (default: the
//                  folder) and Environment are used (UnitFile.h)
//   NAME.pid       the running process: its pid, and on a second line its
//                  start time in the kernel's clock ticks, so that a pid
//                  taken over by another process does not count
//   NAME.log       its standard output and standard error, appended
//   NAME.stopping  there while a stop has been asked for: the pid, and the
//                  moment (CLOCK_MONOTONIC, ms) when SIGKILL is due, or
//                  "infinity"
// Start runs ExecStart detached (a session of its own, standard input from
// /dev/null) and returns at once; Stop sends SIGTERM to its process group,
// then SIGCONT so that a stopped (SIGSTOP) process gets it too, and returns
// at once. A process still running after a stop reads 3 until
// the unit's TimeoutStopSec (default 90 s, UnitFile.h) has passed; then, as
// systemd does, the next Query (Start queries too) sends SIGKILL to the
// group, notes it in NAME.log, and waits a moment for the process to go. The
// back end has no process of its own, so a service nobody asks about after
// its time-out runs on until somebody does.
#pragma once

#include <string>

#include "platform/service/ServiceControl.h"

namespace platform::service {

class TPidFileService : public TServiceControl {
 public:
  explicit TPidFileService(std::string Folder);
  const std::string& Folder() const { return FFolder; }

  int Query(const std::string& Name) override;
  void Start(const std::string& Name) override;
  void Stop(const std::string& Name) override;

  // The pid of the service's running process, 0 when none runs.
  int RunningPid(const std::string& Name);

 private:
  std::string PathOf(const std::string& Name, const char* Suffix) const;
  // SIGKILL for a process still running after its stop time-out; true
  // when it is gone.
  bool KillWhenOverdue(const std::string& Name, int Pid);
  std::string FFolder;
};

}  // namespace platform::service
