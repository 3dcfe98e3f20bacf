#include "Castra/script/EventScript.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

kovel::Lines EventScriptRequest(const std::string& ScriptName, const std::vector<TNameValue>& Params,
                                bool ResultRecords) {
  std::vector<TNameValue> attrs;
  if (ResultRecords) attrs.emplace_back("result_records", "yes");
  pugi::xml_document doc;
  kovel::LoadLines(doc, BuildRequest("SCRIPT", "ExecuteScript", {{"Name", ScriptName}}, attrs));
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
