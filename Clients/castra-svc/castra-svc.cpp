// castra-svc: the service layer on the command line.
//
//   castra-svc query NAME   prints the state number alone (0 not installed,
//                           1 stopped, 2 starting, 3 stopping, 4 running)
//   castra-svc start NAME   asks the service to start, returns at once
//   castra-svc stop NAME    asks the service to stop, returns at once
//
// NAME is the service's name, with or without ".service". Exit status 0
// when done, 1 with a message on standard error when refused or failed, 2
// for a wrong command line. Services are those of systemd where it runs;
// with CASTRA_SERVICE_DIR set, or without systemd, the units in that
// folder (default CASTRA_HOME/services) run under pid files.
#include <iostream>
#include <string>

#include "Clients/common/ClientSeams.h"
#include "platform/service/ServiceControl.h"

namespace svc = platform::service;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: castra-svc query|start|stop NAME\n";
    return 2;
  }
  std::string verb = argv[1];
  std::string name = svc::BareServiceName(argv[2]);
  if (verb != "query" && verb != "start" && verb != "stop") {
    std::cerr << "castra-svc: unknown command " << verb << "\nUsage: castra-svc query|start|stop NAME\n";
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
