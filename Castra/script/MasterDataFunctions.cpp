// Script functions for the named masters of the MASTERS service. The two
// readers fetch the whole master (GetMaster) and select on this side; the
// five writers are one MASTERS command each.
//
// Names, descriptions and values travel escaped, as the service keeps
// them, every character kept (the master file holds one Shift_JIS lacks
// as a character reference); an item's tag names are element names of
// the master file and must be XML names (without a prefix), which is
// checked before anything is sent. A value is found by comparing its
// escaped form with the stored text, the way the service itself finds an
// item's first tag.
//
// The writers send no LastUpdate: a script's change is never refused by
// the service's check against concurrent edits, and takes its turn with
// the other writers.
//
// Every failure is logged as "<function>:*EXCEPTION* " and its text; a
// failed request reads "<Command> failed, " and the service's text.
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Castra/data/XmlNames.h"
#include "Castra/script/DelimitedText.h"
#include "Castra/script/RequestFailure.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

namespace {

constexpr const char* kMasters = "MASTERS";

kovel::TNameValue MasterName(const TScriptCallFrame& F) { return {"MasterName", F.Escape(F.Text(1))}; }

// A writer: true once the service has taken the change.
int Change(TScriptCallFrame& F, const char* Command, const std::vector<kovel::TNameValue>& Elements,
           const std::vector<kovel::TNameValue>& Attrs = {},
           const std::function<void(pugi::xml_node Message)>& Payload = {}) {
  RaiseIfFailed(F.Call(kMasters, Command, Elements, Attrs, Payload), Command);
  return F.PushTrue();
}

// The items of the master named by the first argument, in list order.
std::vector<pugi::xml_node> MasterItems(TScriptCallFrame& F, pugi::xml_document& Doc) {
  TScriptCallFrame::ReplyDocument(RaiseIfFailed(F.Call(kMasters, "GetMaster", {MasterName(F)}), "GetMaster"), Doc);
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node n : kovel::FindPath(Doc, "Document/Master/List").children()) {
    if (n.type() == pugi::node_element) items.push_back(n);
  }
  return items;
}

std::vector<pugi::xml_node> Elements(pugi::xml_node Item) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : Item.children()) {
    if (c.type() == pugi::node_element) out.push_back(c);
  }
  return out;
}

// master_item_find(master, tag, value): true and the first item that has
// a child tag holding value, as a table of tag -> text.
CASTRA_SCRIPT_FUNCTION(master_item_find) {
  F.ExpectCount(3, std::numeric_limits<int>::max());
  const std::string tag = F.Text(2);
  const std::string value = F.Escape(F.Text(3));
  pugi::xml_document doc;
  for (pugi::xml_node item : MasterItems(F, doc)) {
    const std::vector<pugi::xml_node> children = Elements(item);
    bool found = false;
    for (pugi::xml_node c : children) found = found || (tag == c.name() && value == c.text().get());
    if (!found) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    for (pugi::xml_node c : children) fields.emplace_back(c.name(), TScriptCallFrame::FromReply(c.text().get()));
    F.BeginResults();
    F.PushTrue();
    F.PushRecord(fields);
    return 2;
  }
  throw ELUASessionCtrlError("master_item not found");
}

// master_item_list(master): true and three tables, the texts of every
// item's first, second and third child ("" where it has none).
CASTRA_SCRIPT_FUNCTION(master_item_list) {
  F.ExpectCount(1);
  pugi::xml_document doc;
  const std::vector<pugi::xml_node> items = MasterItems(F, doc);
  std::vector<std::string> columns[3];
  for (pugi::xml_node item : items) {
    const std::vector<pugi::xml_node> children = Elements(item);
    for (size_t k = 0; k < 3; ++k) {
      columns[k].push_back(k < children.size() ? TScriptCallFrame::FromReply(children[k].text().get()) : std::string());
    }
  }
  F.BeginResults();
  F.PushTrue();
  for (const auto& column : columns) F.PushList(column);
  return 4;
}

// master_reload(...): true; arguments are ignored.
CASTRA_SCRIPT_FUNCTION(master_reload) { return Change(F, "ReloadMasters", {}); }

// master_create(master[, description])
CASTRA_SCRIPT_FUNCTION(master_create) {
  F.ExpectCount(1, 2);
  return Change(F, "CreateMaster", {MasterName(F), {"Description", F.Escape(F.Text(2))}});
}

CASTRA_SCRIPT_FUNCTION(master_delete) {
  F.ExpectCount(1);
  return Change(F, "DeleteMaster", {MasterName(F)});
}

// master_item_add(master, tags, values): tags and values are comma texts
// of equal length; the service appends the item.
CASTRA_SCRIPT_FUNCTION(master_item_add) {
  F.ExpectCount(3);
  const std::vector<std::string> tags = SplitCommaText(F.Text(2));
  const std::vector<std::string> values = SplitCommaText(F.Text(3));
  if (tags.size() != values.size()) throw ELUASessionCtrlError("master parameter error (master_item_add)");
  for (const std::string& tag : tags) {
    if (!IsXmlLocalName(tag)) {
      throw ELUASessionCtrlError("master parameter error (master_item_add): \"" + tag + "\" is no tag name");
    }
  }
  return Change(F, "AddMasterItem", {MasterName(F)}, {}, [&](pugi::xml_node Message) {
    pugi::xml_node item = Message.append_child("Document").append_child("Item");
    for (size_t i = 0; i < tags.size(); ++i) {
      item.append_child(tags[i].c_str()).text().set(F.Escape(values[i]).c_str());
    }
  });
}

// master_item_delete(master, position or first-tag value): a number, or a
// text Lua reads as one, is a position counted from 0.
CASTRA_SCRIPT_FUNCTION(master_item_delete) {
  F.ExpectCount(2);
  kovel::TNameValue which = lua_isnumber(F.L(), 2) ? kovel::TNameValue{"IndexNo", std::to_string(F.Int(2))}
                                            : kovel::TNameValue{"ItemFirstTagValue", F.Escape(F.Text(2))};
  return Change(F, "DeleteMasterItem", {MasterName(F), which}, {{"silent", "no"}});
}

}  // namespace

const std::vector<TScriptFunction>& ScriptMasterDataFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"master_item_find", &master_item_find},   {"master_item_list", &master_item_list},
      {"master_reload", &master_reload},         {"master_create", &master_create},
      {"master_delete", &master_delete},         {"master_item_add", &master_item_add},
      {"master_item_delete", &master_item_delete},
  };
  return table;
}

}  // namespace castra::script
