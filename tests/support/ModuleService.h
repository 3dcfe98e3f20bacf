// A service object inside the test process for module tests and
// benchmarks of the device links: its configuration file written with a
// free port, the port folder and the Class sections given, the modules set
// and the service started (each test then starts the modules it wants);
// and requests whose elements carry attributes.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/core/NVAppService.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

namespace castra_test {

// Element, attribute, value.
using TElemAttrs = std::vector<std::array<std::string, 3>>;

// A request of Class and Command: Elements under Request, Attrs on
// Command, ElemAttrs on the elements named.
inline kovel::Lines RequestWith(const std::string& Class, const std::string& Command,
                                const std::vector<kovel::TNameValue>& Elements,
                                const std::vector<kovel::TNameValue>& Attrs = {}, const TElemAttrs& ElemAttrs = {}) {
  kovel::Lines lines = castra::BuildRequest(Class, Command, Elements, Attrs);
  if (ElemAttrs.empty()) return lines;
  pugi::xml_document doc;
  kovel::LoadLines(doc, lines);
  for (const auto& [elem, attr, value] : ElemAttrs) {
    kovel::FindPath(doc, "Request/" + elem).append_attribute(attr.c_str()) = value.c_str();
  }
  return kovel::SaveLines(doc);
}

// Class/Command to the service object in-process, as a client's request
// runs: Elements under Request, Attrs on Command.
inline castra::TCallResult CallService(castra::TModuleHost& Service, const std::string& Class,
                                       const std::string& Command,
                                       const std::vector<kovel::TNameValue>& Elements = {},
                                       const std::vector<kovel::TNameValue>& Attrs = {}) {
  kovel::Lines lines = castra::BuildRequest(Class, Command, Elements, Attrs);
  return Service.Send("localhost", lines);
}

// Starts a service object of Home with Modules in that order, its
// configuration written by WriteConfig for the listener's port, one drawn
// and held for it (ServerTcpPort). Should the listener still not bind it,
// another is drawn (the listener comes before every module, so nothing
// else had started). Raises when the service does not start.
inline std::unique_ptr<castra::TNVAppService> StartServiceOnFreePort(
    const std::string& Home, int LogPort, const std::vector<castra::TServiceModule*>& Modules,
    castra::TBasicSvcMod& Basic, const std::function<void(int Port)>& WriteConfig) {
  for (int attempt = 1;; ++attempt) {
    WriteConfig(ServerTcpPort());
    castra::TServiceOptions o;
    o.ProgramFilesDir = Home;
    o.LogPort = LogPort;
    o.DatabaseServer = "none";
    auto service = std::make_unique<castra::TNVAppService>(o);
    service->SetModules(Modules);
    service->BasicSvcMod = &Basic;
    if (service->ServiceStart()) return service;
    const std::string why = service->StartFailure();
    service->ServiceStop();
    if (why.rfind("the listener on port", 0) != 0 || attempt >= 5) {
      throw std::runtime_error("the service object did not start: " + why);
    }
  }
}

// Writes Home/Norvane/NVAppService.xml (a free port, PortFolder, message
// backup off, and ClassXml inside Class) and starts a service object with
// Modules in that order, as StartServiceOnFreePort does.
inline std::unique_ptr<castra::TNVAppService> StartModuleService(const std::string& Home, int LogPort,
                                                                 const std::string& PortFolder,
                                                                 const std::string& ClassXml,
                                                                 const std::vector<castra::TServiceModule*>& Modules,
                                                                 castra::TBasicSvcMod& Basic) {
  const std::filesystem::path folder = std::filesystem::path(Home) / "Norvane";
  std::filesystem::create_directories(folder);
  return StartServiceOnFreePort(Home, LogPort, Modules, Basic, [&](int Port) {
    std::ofstream(folder / "NVAppService.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document xmlns=\"" << kovel::KOVEL_NAMESPACE
        << "\"><ServiceMain><PortNumber>" << Port << "</PortNumber><SerialPortFolder>" << PortFolder
        << "</SerialPortFolder></ServiceMain><Class><MessageBackup><AutoOnline>False</AutoOnline></MessageBackup>"
        << ClassXml << "</Class></Document>\r\n";
  });
}

}  // namespace castra_test
