/*
 * Builds an ExecuteScript request with the parameters as Key and Value items in the order given,
 * then hands the host's result back unchanged.
 */
#include "Castra/devices/MqttEventScript.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

TCallResult MQTTRunEventScript(TModuleHost& Host, const std::string& ScriptName,
                               const std::vector<TNameValue>& Params) {
  kovel::Lines lines;
  try {
    pugi::xml_document req;
    kovel::BuildCmdDoc("SCRIPT", "ExecuteScript", req, {});
    kovel::SetPathText(req, "Request/Name", ScriptName);
    pugi::xml_node list = req.document_element().append_child("List").append_child("Params");
    for (const auto& [key, value] : Params) {
      pugi::xml_node item = list.append_child("Item");
      item.append_child("Key").text().set(key.c_str());
      // The value is escaped here before pugixml applies its own XML escaping on saving; the key
      // goes in as it is.
      item.append_child("Value").text().set(kovel::XmtReplaceXMLText(value, true).c_str());
    }
    lines = kovel::SaveLines(req);
  } catch (const std::exception& e) {
    // A failure while building comes back as a result with the exception's text, and nothing is
    // sent.
    TCallResult r;
    r.ErrorText = e.what();
    return r;
  }
  return Host.Send("localhost", lines);
}

}  // namespace castra
