// DIRUVAZA inside a service object of its own, for the module's tests and
// benchmark: BASIC, SESSION, the script engine and DIRUVAZA started from a
// configuration file in a temporary home, the board's port COM5 a link in
// a temporary port folder (put a simulated board there first:
// TavroBoardSim.h), and the event script DIRUVAZA_EVENT_DATA given as text.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/tavro/DiruvazaSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelNamespace.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/TestSupport.h"

namespace castra_test {

class TDiruvazaService {
 public:
  ~TDiruvazaService() {
    if (Service) Service->ServiceStop();
  }

  std::string PortLink() const { return Ports.Path() + "/COM5"; }
  std::string Scripts() const { return Home.Path() + "/Norvane/Scripts"; }

  // Writes the configuration (Extra: more settings of Class/DIRUVAZA) and
  // the event script, and starts the modules. DIRUVAZA's start raises as
  // the module does.
  void Start(const std::string& Extra, const std::string& EventScript, int LogPort, int ScriptStates = 4) {
    std::filesystem::create_directories(Scripts());
    WriteFileBytes(Scripts() + "/DIRUVAZA_EVENT_DATA.lua", EventScript);
    Service = StartModuleService(Home.Path(), LogPort, Ports.Path(),
                                 "<Session><AutoOnline>False</AutoOnline></Session>"
                                 "<Script><AutoOnline>False</AutoOnline><SessionPool>" +
                                     std::to_string(ScriptStates) +
                                     "</SessionPool><UsePeriodicTimer>False</UsePeriodicTimer></Script>"
                                     "<DIRUVAZA><AutoOnline>False</AutoOnline><COMPort>COM5</COMPort>"
                                     "<ReopenInterval>200</ReopenInterval>" +
                                     Extra + "</DIRUVAZA>",
                                 {&Basic, &Session, &Engine, &Diruvaza}, Basic);
    Session.StartupFromConfig(*Service);
    Engine.StartupFromConfig(*Service);
    Diruvaza.StartupFromConfig(*Service);
  }

  // A DIRUVAZA request in-process.
  castra::TCallResult Call(const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
                           const std::vector<kovel::TNameValue>& Attrs = {}) {
    kovel::Lines request = castra::BuildRequest("DIRUVAZA", Command, Elements, Attrs);
    return Service->Send("localhost", request);
  }

  TempDir Home, Ports;
  castra::TBasicSvcMod Basic;
  castra::TUserSessionMod Session;
  castra::TScriptSvcMod Engine;
  castra::TDIRUVAZASvcMod Diruvaza;
  std::unique_ptr<castra::TNVAppService> Service;
};

}  // namespace castra_test
