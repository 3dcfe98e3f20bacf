/*
 * Gives script tests canned service replies, one-line summaries of requests and a Lua pool whose
 * scripts can report values back. A script run in the pool calls t_note, which appends texts to
 * one list under a mutex; TakeNotes later empties that list under the same mutex. The list belongs
 * to the process and not to a pool, so notes left by one test stay until they are taken.
 */
#include "ScriptTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "Castra/script/ScriptFunction.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace script_test {

namespace {
std::mutex gNotesMutex;
std::vector<std::string> gNotes;
}  // namespace

std::string RequestSummary(const kovel::Lines& Request, bool ElementAttrs, bool SortAttrs) {
  pugi::xml_document d;
  kovel::LoadLines(d, Request);
  pugi::xml_node command = kovel::FindPath(d, "Request/Command");
  std::string out = kovel::GetPathText(d, "Request/Class") + " " + command.text().get();
  std::vector<std::string> attrs;
  for (pugi::xml_attribute a : command.attributes()) attrs.push_back(std::string(a.name()) + "=" + a.value());
  // Sorts whole "name=value" texts, so b=2 a=1 comes out as a=1 b=2 and the expected text does not
  // depend on the order in which the request carries them.
  if (SortAttrs) std::sort(attrs.begin(), attrs.end());
  for (const auto& a : attrs) out += " " + a;
  out += " |";
  for (pugi::xml_node e : kovel::FindPath(d, "Request").children()) {
    std::string name = e.name();
    if (name == "Class" || name == "Command") continue;
    out += " " + name;
    if (ElementAttrs) {
      for (pugi::xml_attribute a : e.attributes()) out += std::string("[") + a.name() + "=" + a.value() + "]";
    }
    out += std::string("=") + e.text().get();
  }
  pugi::xml_node params = kovel::FindPath(d, "List/Params");
  if (params) {
    out += " +";
    for (pugi::xml_node i : params.children("Item")) {
      out += std::string(" ") + i.child("Key").text().get() + "=" + i.child("Value").text().get();
    }
  }
  return out;
}

std::vector<std::string> TakeNotes() {
  std::lock_guard<std::mutex> lk(gNotesMutex);
  std::vector<std::string> r;
  r.swap(gNotes);
  return r;
}

// Holds no newline, so a script put after it keeps its line numbers in Lua error texts; L({1,
// 'b'}) gives "{1,b}".
const char* const kListText =
    "local function L(t) if type(t) ~= 'table' then return tostring(t) end "
    "local o = {} for i = 1, #t do o[#o + 1] = tostring(t[i]) end return '{' .. table.concat(o, ',') .. '}' end ";

std::shared_ptr<castra::TLUASessionPool> NotingPool(castra::TModuleHost& Host, const std::string& Folder,
                                                    TLogLines& Log) {
  std::vector<castra::script::TScriptFunction> f = castra::script::ScriptFunctionTable();
  f.push_back({"t_note", &t_note});
  // The pool is handed pointers to Host and, through the sink, to Log, so both must outlive it.
  auto pool = std::make_shared<castra::TLUASessionPool>(1, Folder, f, &Host, Log.Sink());
  if (!pool->InitPool()) throw std::runtime_error(pool->FLastErrorMessage);
  return pool;
}

kovel::Lines ReplyTo(const kovel::Lines& Request, bool Ok,
                     const std::vector<std::pair<std::string, std::string>>& Nodes, const std::string& ErrorText,
                     const std::vector<std::string>* Items) {
  pugi::xml_document q;
  kovel::LoadLines(q, Request);
  kovel::Lines reply;
  kovel::BuildReplySkel(kovel::GetPathText(q, "Header/MsgID"), reply);
  kovel::SetReplyResult(reply, Ok ? "Success" : "Fail", ErrorText, Ok ? "" : "ERR01001");
  for (const auto& [name, value] : Nodes) kovel::AddReplyNode(name, value, reply);
  // Null leaves the List block out; a pointer to an empty vector still yields an empty Records
  // block.
  if (Items != nullptr) {
    kovel::Lines block{"<List>", "<Records>"};
    for (const auto& i : *Items) block.push_back("<Item>" + kovel::XmlEscape(i) + "</Item>");
    block.push_back("</Records>");
    block.push_back("</List>");
    kovel::AppendXMLList(block, reply);
  }
  return reply;
}

castra::TCallResult Replied(const kovel::Lines& Request, bool Ok,
                           const std::vector<std::pair<std::string, std::string>>& Nodes,
                           const std::string& ErrorText, const std::vector<std::string>* Items) {
  castra::TCallResult r;
  r.Ok = Ok;
  r.Reply = ReplyTo(Request, Ok, Nodes, ErrorText, Items);
  r.ErrorText = ErrorText;
  return r;
}

CASTRA_SCRIPT_FUNCTION(t_note) {
  std::lock_guard<std::mutex> lk(gNotesMutex);
  for (int i = 1; i <= F.Count(); ++i) {
    // Goes through Lua's own tostring, so nil, booleans and tables get a text too, where
    // lua_tostring alone would return null.
    lua_getglobal(F.L(), "tostring");
    lua_pushvalue(F.L(), i);
    lua_call(F.L(), 1, 1);
    // The text is copied into the list before the pop, because Lua may free the string once it is
    // off the stack.
    gNotes.push_back(lua_tostring(F.L(), -1));
    lua_pop(F.L(), 1);
  }
  return 0;
}

}  // namespace script_test
