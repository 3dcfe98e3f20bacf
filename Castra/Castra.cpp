// Castra: the device and data server. Runs in the foreground as the service
// NVAppService; SIGTERM and SIGINT are the service stop.

#include <signal.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Castra/ServerModules.h"
#include "Castra/core/AbandonedWork.h"
#include "Castra/core/LastSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/core/StopSignals.h"
#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"
#include "kovel/FileVersion.h"
#include "kovel/SecretSettings.h"
#include "platform/net/TcpProbe.h"

namespace {

void Usage(std::ostream& out) {
  out << "Usage: Castra [options]\n"
         "Runs the NVAppService application server in the foreground.\n\n"
         "  --home DIR        program files folder (default /opt); the configuration\n"
         "                    file and data folders lie in DIR/Norvane\n"
         "  --bind ADDR       listen on this address only (default: every address)\n"
         "  --log-port N      UDP port of the log service on 127.0.0.1 (default 2056)\n"
         "  --firebird H:P    database server whose running state holds module starts\n"
         "                    back, tried at every address of H (default\n"
         "                    localhost:3050); 'none' waits for nothing\n"
         "  --quiet           do not copy the event log lines to standard error\n"
         "  --monitor-interval MS\n"
         "                    module monitor tick in milliseconds (default 5000)\n"
         "  --version         print the program's version and exit\n"
         "  --help            print this text and exit\n";
}

// A start line said before the service's own event sender exists goes to
// the event log all the same, through a sender made for it (and to
// standard error when even that cannot send).
void LogBeforeStart(const castra::TServiceOptions& Options, const std::string& Text) {
  try {
    kovel::TAppEventMsg sender(Options.LogPort, Options.LogHost);
    sender.StartupWinSock();
    sender.EnableSender();
    kovel::SetEventLogSender(&sender);
    kovel::EventLog(Text, "ServiceMain");
    kovel::SetEventLogSender(nullptr);
    sender.DisableSender();
    sender.FinishWinSock();
  } catch (const std::exception&) {
    kovel::SetEventLogSender(nullptr);
    kovel::EventLog(Text, "ServiceMain");
  }
}

}  // namespace

int main(int argc, char** argv) {
  castra::TServiceOptions options;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "Castra: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage(std::cout);
      return 0;
    } else if (a == "--version") {
      std::cout << "Castra " << kovel::XmtGetVersion("/proc/self/exe") << "\n";
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--home") {
      options.ProgramFilesDir = value("--home");
    } else if (a == "--bind") {
      options.BindAddress = value("--bind");
    } else if (a == "--log-port") {
      options.LogPort = std::atoi(value("--log-port").c_str());
      if (options.LogPort < 1 || options.LogPort > 65535) {
        std::cerr << "Castra: --log-port must be a port number from 1 to 65535\n";
        return 2;
      }
    } else if (a == "--firebird") {
      options.DatabaseServer = value("--firebird");
      if (options.DatabaseServer != "none" && !platform::net::SplitHostPort(options.DatabaseServer)) {
        std::cerr << "Castra: --firebird must be HOST:PORT or none\n";
        return 2;
      }
    } else if (a == "--monitor-interval") {
      options.MonitorIntervalMs = std::atoi(value("--monitor-interval").c_str());
      if (options.MonitorIntervalMs < 10) {
        std::cerr << "Castra: --monitor-interval must be at least 10 ms\n";
        return 2;
      }
    } else {
      std::cerr << "Castra: unknown option " << a << "\n";
      Usage(std::cerr);
      return 2;
    }
  }

  if (std::string refused = kovel::LoadSecretSettings(); !refused.empty()) {
    LogBeforeStart(options, "ServiceMain:*ERROR* the service did not start: " + refused);
    std::cerr << "Castra: " << refused << "\n";
    return 2;
  }

  // Before any thread is made: every thread inherits the blocked stop
  // signals.
  castra::TStopSignals stopSignals;
  signal(SIGPIPE, SIG_IGN);

  // In the foreground every event log line also goes to standard error, so
  // that a terminal, or journald under systemd, shows it.
  kovel::SetEventLogEcho(!quiet);

  castra::TNVAppService service(options);

  castra::TServerModules modules = castra::CreateServerModules();
  service.SetModules(modules.CreationOrder);
  service.BasicSvcMod = modules.Basic;
  service.MsgBackupMod = modules.MsgBackup;
  // The server runs on without the stop signals' own thread; that is said
  // once the event log is up.
  const std::string noWatcher = stopSignals.Watch(service.MainLoop());
  const bool started = service.ServiceStart();
  if (started) {
    if (!noWatcher.empty()) {
      service.Log("ServiceMain", "ServiceMain:*WARNING* the thread that waits for the stop signals could not be made (" +
                                     noWatcher + "); the main loop looks for them every " +
                                     std::to_string(castra::TStopSignals::kStopPollMs) + " ms");
    }
    service.MainLoop().Run();
  }
  service.ServiceStop();
  int status = 0;
  if (!started) {
    // The last line before the exit status, even when quiet: the status
    // alone tells nobody why.
    std::cerr << "Castra: the service did not start: "
              << kovel::EventLogPrintable(service.StartFailure()) << std::endl;
    status = 1;
  }

  stopSignals.End();
  // An event script that outlived its wait, or a script the stop abandoned
  // inside a C call, still runs on a thread of its own: end the process
  // without tearing down what that thread may use.
  if (!modules.Last->WaitForScriptThreads(std::chrono::milliseconds(0)) || castra::WorkAbandoned()) {
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}
