/*
 * Packs an event's script name and parameter pairs into a SCRIPT ExecuteScript request and passes
 * it to the module host, whose reply goes back to the caller unchanged.
 */
#include "Castra/script/EventScript.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

kovel::TSubRequest EventScriptRequest(const std::string& ScriptName, const std::vector<kovel::TNameValue>& Params,
                               bool ResultRecords) {
  kovel::TSubRequest q("SCRIPT", "ExecuteScript");
  q.Elem("Name", ScriptName);
  if (ResultRecords) q.Flag("result_records", true);
  pugi::xml_node params = q.Block("List").append_child("Params");
  // Each pair becomes its own Item in the caller's order, so a key given twice is sent twice.
  for (const auto& [key, value] : Params) {
    pugi::xml_node item = params.append_child("Item");
    item.append_child("Key").text().set(kovel::XmtReplaceXMLText(key, true).c_str());
    item.append_child("Value").text().set(kovel::XmtReplaceXMLText(value, true).c_str());
  }
  return q;
}

kovel::TSubReply RunEventScript(TModuleHost& Host, const std::string& ScriptName,
                         const std::vector<kovel::TNameValue>& Params, bool ResultRecords) {
  return Host.Call(EventScriptRequest(ScriptName, Params, ResultRecords));
}

}  // namespace castra::script
