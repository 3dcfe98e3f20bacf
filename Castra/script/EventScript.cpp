#include "Castra/script/EventScript.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

kovel::Lines EventScriptRequest(const std::string& ScriptName, const std::vector<TNameValue>& Params,
                                bool ResultRecords) {
  // One document, written once: every event of a device or a gateway
  // passes here.
  pugi::xml_document doc;
  kovel::BuildCmdDoc("SCRIPT", "ExecuteScript", doc,
                     ResultRecords ? kovel::Lines{"result_records=yes"} : kovel::Lines{});
  kovel::SetPathText(doc, "Request/Name", ScriptName);
  pugi::xml_node params = doc.document_element().append_child("List").append_child("Params");
  for (const auto& [key, value] : Params) {
    pugi::xml_node item = params.append_child("Item");
    item.append_child("Key").text().set(kovel::XmtReplaceXMLText(key, true).c_str());
    item.append_child("Value").text().set(kovel::XmtReplaceXMLText(value, true).c_str());
  }
  return kovel::SaveLines(doc);
}

TCallResult RunEventScript(TModuleHost& Host, const std::string& ScriptName,
                           const std::vector<TNameValue>& Params, bool ResultRecords) {
  kovel::Lines request;
  try {
    request = EventScriptRequest(ScriptName, Params, ResultRecords);
  } catch (const std::exception& e) {
    TCallResult r;
    r.ErrorText = e.what();
    return r;
  }
  return Host.Send("localhost", request);
}

}  // namespace castra::script
