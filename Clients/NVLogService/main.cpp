// NVLogService: the local log service (LogRelay.h), run by its systemd
// unit or by hand.
//
//   NVLogService [--ini FILE]
//
// FILE defaults to CASTRA_HOME/Norvane/NVLogService.ini. SIGTERM and
// SIGINT end it; what was received is already in the file.
#include <signal.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>

#include "Clients/NVLogService/LogRelay.h"

namespace {

std::atomic<bool> stopRequested{false};

// Only sets the flag, since little else may be done inside a signal handler. TLogRelay::Run looks
// at it between its turns of at most about 500 ms and then returns to main.
void OnStopSignal(int) { stopRequested = true; }

}  // namespace

int main(int argc, char** argv) {
  using namespace castra::logservice;
  std::string ini = LogServiceIniPath();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A last argument "--ini" with no file after it fails this test and ends as an unknown
    // argument, with exit code 2.
    if (arg == "--ini" && i + 1 < argc) {
      ini = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "Usage: NVLogService [--ini FILE]\n"
                   "Receives event datagrams on 127.0.0.1, repeats each to the console's port\n"
                   "and appends it to msg<yyyymmddhhnnss>.log in the log folder.\n"
                   "FILE (default " << ini << ") holds [NVLogService] ReceivePort, RepeatPort,\n"
                   "Interval, Folder and LogKeepDays.\n";
      return 0;
    } else {
      std::cerr << "NVLogService: unknown argument " << arg << "\nUsage: NVLogService [--ini FILE]\n";
      return 2;
    }
  }
  // Zeroed, so no flags are set. A signal that arrives during the relay's poll ends it with EINTR,
  // RunFor returns at once and the stop is seen without waiting out the turn.
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Without this, a message written to a closed stderr pipe would end the service.
  signal(SIGPIPE, SIG_IGN);
  TLogServiceConfig config = ReadLogServiceConfig(ini);
  try {
    TLogRelay relay(config);
    relay.Open();
    std::cerr << "NVLogService: receiving on 127.0.0.1:" << config.ReceivePort << ", repeating to 127.0.0.1:"
              << config.RepeatPort << ", writing " << relay.CurrentFile() << ", receive queue asked "
              << relay.AskedQueueBytes() << " bytes, the kernel holds " << relay.QueueBytes()
              << " (its count, bookkeeping included; net.core.rmem_max caps the ask)" << std::endl;
    relay.Run(stopRequested);
    std::cerr << "NVLogService: stopped after " << relay.Received() << " datagrams";
    if (relay.Missed() != 0) std::cerr << "; " << relay.Missed() << " more were lost under load (told in the file)";
    std::cerr << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "NVLogService: " << e.what() << std::endl;
    // Reached when Open cannot make the folder, the file or the socket, and when poll fails later
    // on; 1 tells these from the 2 of a wrong command line.
    return 1;
  }
  return 0;
}
