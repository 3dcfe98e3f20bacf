// castra-svc: the service layer on the command line.
//
//   castra-svc query NAME   prints the state number alone (0 not installed,
//                           1 stopped, 2 starting, 3 stopping, 4 running)
//   castra-svc start NAME   asks the service to start, returns at once
//   castra-svc stop NAME    asks the service to stop, returns at once
//   castra-svc config-get   prints the server's configuration file
//   castra-svc config-put   replaces it with standard input, when that is an
//                           XML document with Document/ServiceMain, keeping
//                           the file's owner, group and mode
//
// NAME is the service's name, with or without ".service". Exit status 0
// when done, 1 with a message on standard error when refused or failed, 2
// for a wrong command line. Services are those of systemd where it runs;
// with CASTRA_SERVICE_DIR set, or without systemd, the units in that
// folder (default CASTRA_HOME/services) run under pid files.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "Clients/castra-svc/ServerConfigFile.h"
#include "Clients/common/ClientSeams.h"
#include "platform/service/ServiceControl.h"

namespace svc = platform::service;

namespace {

constexpr const char* kUsage = "Usage: castra-svc query|start|stop NAME\n       castra-svc config-get|config-put\n";

// config-get and config-put: the server's configuration file.
int ConfigCommand(const std::string& Verb) {
  namespace cfg = castra::svc;
  try {
    const std::string path = cfg::ServerConfigPath();
    if (Verb == "config-get") {
      std::cout << cfg::ReadConfigFile(path) << std::flush;
    } else {
      std::string bytes;
      char buf[65536];
      while (std::cin.read(buf, sizeof buf) || std::cin.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(std::cin.gcount()));
        if (bytes.size() > cfg::ConfigFileCap) throw cfg::EConfigFile("the configuration is larger than 16 MiB");
      }
      cfg::CheckServerConfig(bytes);
      cfg::ReplaceConfigFile(path, bytes);
    }
  } catch (const std::exception& e) {
    std::cerr << "castra-svc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "config-get" || std::string(argv[1]) == "config-put"))
    return ConfigCommand(argv[1]);
  if (std::getenv("PKEXEC_UID") != nullptr) {
    // Run as root for another user: nothing but the configuration file.
    std::cerr << "castra-svc: only config-get and config-put run through pkexec\n";
    return 2;
  }
  if (argc != 3) {
    std::cerr << kUsage;
    return 2;
  }
  std::string verb = argv[1];
  std::string name = svc::BareServiceName(argv[2]);
  if (verb != "query" && verb != "start" && verb != "stop") {
    std::cerr << "castra-svc: unknown command " << verb << "\n" << kUsage;
    return 2;
  }
  if (!svc::ValidServiceName(name)) {
    std::cerr << "castra-svc: invalid service name: " << argv[2] << "\n";
    return 2;
  }
  try {
    auto control = svc::OpenServiceControl(castra::client::ProgramHome() + "/services");
    if (verb == "query") {
      std::cout << control->Query(name) << "\n";
    } else if (verb == "start") {
      control->Start(name);
    } else {
      control->Stop(name);
    }
  } catch (const std::exception& e) {
    std::cerr << "castra-svc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
