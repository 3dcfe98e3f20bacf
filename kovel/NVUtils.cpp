/*
 * Asks a server about its modules and switches them through BASIC requests, each built from the
 * request template and sent by PerformKOVELCmd. Switching reports failure as false, while the
 * status query raises ENVUtilsError. Shutdown combines the two: it sends the switch, then polls
 * the status.
 */
#include "kovel/NVUtils.h"

#include <thread>

#include <pugixml.hpp>

#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace kovel {

namespace {

// Sends one BASIC module switch; true when the reply says "Success".
bool SwitchModule(const std::string& Host, int Port, const char* Command,
                  const std::string& ModuleName) {
  if (ModuleName.empty()) return false;
  try {
    Lines request, reply;
    BuildCmdSkel("BASIC", Command, request, false);
    AddRequestNode("TargetClass", ModuleName, request);
    std::string usedDB, errorText;
    return PerformKOVELCmd(nullptr, Host, Port, request, reply, usedDB, errorText, true);
  } catch (...) {
    // Exceptions from building or sending the request also count as a plain failure.
    return false;
  }
}

}  // namespace

std::string NVGetModuleStatus(const std::string& Host, int Port, const std::string& ModuleName) {
  if (ModuleName.empty()) throw ENVUtilsError("ModuleName is null");
  Lines request, reply;
  BuildCmdSkel("BASIC", "GetServerInfo", request, false);
  std::string usedDB, errorText;
  if (!PerformKOVELCmd(nullptr, Host, Port, request, reply, usedDB, errorText, true))
    throw ENVUtilsError("GetServerInfo failed");
  pugi::xml_document doc;
  try {
    LoadLines(doc, reply);
  } catch (...) {
    throw ENVUtilsError("GetServerInfo failed");
  }
  // pugixml yields null nodes for missing children, so an unlisted module gives "" and not a
  // crash.
  return doc.document_element()
      .child("Document")
      .child("Modules")
      .child(ModuleName.c_str())
      .text()
      .get();
}

bool NVStartupModule(const std::string& Host, int Port, const std::string& ModuleName) {
  return SwitchModule(Host, Port, "StartupModules", ModuleName);
}

bool NVShutdownModule(const std::string& Host, int Port, const std::string& ModuleName,
                      std::chrono::milliseconds MaxWait, std::chrono::milliseconds PollInterval) {
  if (!SwitchModule(Host, Port, "ShutdownModules", ModuleName)) return false;
  // The module monitor stops the module on its next tick; wait for it, but
  // not for ever (an unknown module never reports "OFFLINE").
  const auto deadline = std::chrono::steady_clock::now() + MaxWait;
  for (;;) {
    // Sleeping comes first and the deadline is tested last, so even a MaxWait of 0 gets one query.
    // With 500 ms and 120 s that is at most about 240 queries, and the call can overrun MaxWait by
    // one round.
    std::this_thread::sleep_for(PollInterval);
    if (NVGetModuleStatus(Host, Port, ModuleName) == "OFFLINE") return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace kovel
