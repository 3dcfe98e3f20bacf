/*
 * Builds the SCRIPT commands as sub-requests, sends each through Ask over the caller's link and
 * turns the List part of the replies into vectors. The waiting and the forked run share one
 * request builder and differ in the command name, the result flag and whether a reply is parsed.
 * The row parsers walk the children in document order and skip nodes that are not elements, so a
 * comment or stray text between rows adds no empty row.
 */
#include "Clients/common/ScriptRequests.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlElement.h"

namespace castra::client {

TRequestResult<std::vector<std::string>> SelectAllScript(const TServerLink& Link) {
  return Ask<std::vector<std::string>>(Link, kovel::TSubRequest("SCRIPT", "SelectAllScript"),
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
}

kovel::TSubRequest ScriptRunRequest(const std::string& Name, const TScriptPairs& Params, bool Fork) {
  kovel::TSubRequest r("SCRIPT", Fork ? "ForkExecuteScript" : "ExecuteScript");
  // Only ExecuteScript reads List/ResultRecords back, so the forked run leaves the flag out.
  if (!Fork) r.Flag("result_records", true);
  r.Elem("Name", Name);
  // With empty Params the Params element is still added, just without an Item.
  kovel::TXmlElement params = kovel::TXmlElement(r.Block("List")).Add("Params");
  for (const auto& [key, value] : Params) {
    kovel::TXmlElement item = params.Add("Item");
    item.AddEscaped("Key", key);
    item.AddEscaped("Value", value);
  }
  return r;
}

TRequestResult<TScriptPairs> ExecuteScript(const TServerLink& Link, const std::string& Name,
                                           const TScriptPairs& Params) {
  return Ask<TScriptPairs>(Link, ScriptRunRequest(Name, Params, false), [](const kovel::TSubReply& R) {
    TScriptPairs out;
    // Pairs are appended as they come, so a key that occurs twice stays as two pairs; a map would
    // lose one of them.
    for (pugi::xml_node item : R.Path("List/ResultRecords").children()) {
      if (item.type() != pugi::node_element) continue;
      out.emplace_back(kovel::XmtReplaceXMLText(Text(item, "Key"), false),
                       kovel::XmtReplaceXMLText(Text(item, "Value"), false));
    }
    return out;
  });
}

TRequestOutcome ForkExecuteScript(const TServerLink& Link, const std::string& Name, const TScriptPairs& Params) {
  return Ask(Link, ScriptRunRequest(Name, Params, true));
}

TRequestResult<std::vector<TTaskRow>> JobRoster(const TServerLink& Link, bool ActiveOnly) {
  return Ask<std::vector<TTaskRow>>(
      Link, kovel::TSubRequest("SCRIPT", "JobRoster").Flag("active_only", ActiveOnly), [](const kovel::TSubReply& R) {
        std::vector<TTaskRow> rows;
        for (pugi::xml_node item : R.Path("List/Records").children()) {
          if (item.type() != pugi::node_element) continue;
          // Filled by position: the order must follow the fields of TTaskRow. All of them are
          // strings, so a swapped pair would still compile.
          rows.push_back({Text(item, "Active"), Text(item, "TaskID"), Text(item, "IDX"), Text(item, "LastReserved"),
                          Text(item, "Signal"), Text(item, "ShortName"), Text(item, "ScriptName")});
        }
        return rows;
      });
}

TRequestOutcome KillTask(const TServerLink& Link, const std::string& TaskID) {
  return Ask(Link, kovel::TSubRequest("SCRIPT", "KillTask")
                       .Elem("TaskID", kovel::XmtReplaceXMLText(TaskID, true))
                       .Elem("Signal", "9"));
}

}  // namespace castra::client
