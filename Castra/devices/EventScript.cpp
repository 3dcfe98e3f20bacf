/*
 * Builds the ExecuteScript request as an XML document, saves it to lines once, then sends it
 * through the host until it succeeds, fails for a reason other than a missing free state, or runs
 * out of time.
 */
#include "Castra/devices/EventScript.h"

#include <thread>

#include "Castra/core/ModuleHost.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::devices {

namespace {

// What SCRIPT answers when every state stays taken through its own wait.
constexpr const char* kNoFreeState = "WaitForSingleObject() timeout";

}  // namespace

std::string RunEventScript(TModuleHost& Host, const std::string& Script, const TScriptParams& Params,
                           std::chrono::milliseconds StateWait) {
  pugi::xml_document req;
  kovel::BuildCmdDoc("SCRIPT", "ExecuteScript", req, {});
  kovel::SetPathText(req, "Request/Name", Script);
  pugi::xml_node list = req.document_element().append_child("List").append_child("Params");
  for (const auto& [key, value] : Params) {
    pugi::xml_node item = list.append_child("Item");
    item.append_child("Key").text().set(key.c_str());
    item.append_child("Value").text().set(value.c_str());
  }
  // Saved before the loop, so every attempt carries the same request.
  const kovel::Lines request = kovel::SaveLines(req);
  const auto until = std::chrono::steady_clock::now() + StateWait;
  for (;;) {
    // Each attempt gets its own copy, so whatever Send does to its lines cannot reach the next
    // one.
    kovel::Lines lines = request;
    TCallResult r = Host.Send("localhost", lines);
    if (r.Ok) return "";
    // An empty error text must not be returned as it is, since "" means success to the caller.
    std::string failure = r.ErrorText.empty() ? std::string("no Success reply")
                                              : kovel::XmtReplaceXMLText(r.ErrorText, false);
    if (failure != kNoFreeState || std::chrono::steady_clock::now() >= until) return failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace castra::devices
