// Script functions for runs and tasks: starting other scripts (in this
// run's thread or forked), handing results back, and looking at and
// killing the runs of the pool. All but script_result are SCRIPT requests
// to this server, in-process, but for the script_rexec family, which runs
// scripts on a server named by its host.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Castra/core/AppConfig.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/CallTarget.h"
#include "Castra/script/DelimitedText.h"
#include "Castra/script/ResultRecords.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"

namespace castra::script {

namespace {

// True while a run of the pool carries TaskID.
bool TaskRunning(TLUASessionPool& Pool, const std::string& TaskID) {
  for (int i = 0; i < Pool.Count(); ++i) {
    if (Pool.Item(i).TaskID() == TaskID) return true;
  }
  return false;
}

enum class TStart { Exec, Exec2, Fork };

// script_exec, script_exec2 and script_fork_exec: (name, table) or (name,
// keys, values) as comma texts. With Remote, the script_rexec family: the
// same after a host ("" or nil: ServiceMain/DefaultRemoteHost), sent there
// with the peer's permission check and through the lost-connection list.
int StartScript(TScriptCallFrame& F, TStart Kind, bool Remote = false) {
  const std::string fn = F.Name();
  const int at = Remote ? 2 : 1;  // the script's name
  const bool table = F.Count() >= at + 1 && lua_istable(F.L(), at + 1);
  if (table ? F.Count() != at + 1 : F.Count() != at + 2) F.CountError(table ? fn + " table" : fn);

  TCallTarget target;
  target.Remote = Remote;
  if (Remote) {
    F.FalseOnAnyFailure();
    target.Host = F.Plain(1);
    if (target.Host.empty() && F.Host() != nullptr) target.Host = F.Host()->Config().DefaultRemoteHost;
  }
  const std::string name = F.Text(at);
  std::vector<std::string> keys, values;
  if (table) {
    F.ParamTable(at + 1, keys, values);  // a table error is this call's failure, not the run's
  } else {
    keys = SplitCommaText(F.Text(at + 1));
    values = SplitCommaText(F.Text(at + 2));
  }
  if (keys.size() != values.size()) throw std::runtime_error("script parameter error (" + fn + ")");

  auto params = [&](pugi::xml_node Message) {
    pugi::xml_node list = Message.append_child("List").append_child("Params");
    for (size_t i = 0; i < keys.size(); ++i) {
      pugi::xml_node item = list.append_child("Item");
      item.append_child("Key").text().set(F.Escape(keys[i]).c_str());
      item.append_child("Value").text().set(F.Escape(values[i]).c_str());
    }
  };
  const char* command = Kind == TStart::Fork ? "ForkExecuteScript" : "ExecuteScript";
  std::vector<kovel::TNameValue> attrs;
  if (Kind == TStart::Exec2) attrs.emplace_back("result_records", "yes");
  if (Remote) attrs.emplace_back("inquire_permission", "yes");
  kovel::TSubReply r = target.Send(F, "SCRIPT", command, {{"Name", name}}, attrs, params);
  if (!r.Ok) throw std::runtime_error(std::string(command) + " failed, " + r.RawErrorText);

  if (Kind == TStart::Exec) return F.PushTrue();
  if (Kind == TStart::Fork) return F.PushTrue(F.ReplyText(r, "TaskID"));
  pugi::xml_document doc;
  F.ReplyDocument(r, doc);
  std::vector<std::pair<std::string, std::string>> results;
  for (pugi::xml_node item : kovel::FindPath(doc, "List/ResultRecords").children("Item")) {
    results.emplace_back(TScriptCallFrame::FromReply(item.child("Key").text().get()),
                         TScriptCallFrame::FromReply(item.child("Value").text().get()));
  }
  F.BeginResults();
  F.PushTrue();
  F.PushRecord(results);
  return 2;
}

CASTRA_SCRIPT_FUNCTION(script_exec) { return StartScript(F, TStart::Exec); }
CASTRA_SCRIPT_FUNCTION(script_exec2) { return StartScript(F, TStart::Exec2); }
CASTRA_SCRIPT_FUNCTION(script_fork_exec) { return StartScript(F, TStart::Fork); }
// script_rexec(host, name, params) or (host, name, keys, values), and the
// same for script_rexec2 and script_fork_rexec.
CASTRA_SCRIPT_FUNCTION(script_rexec) { return StartScript(F, TStart::Exec, true); }
CASTRA_SCRIPT_FUNCTION(script_rexec2) { return StartScript(F, TStart::Exec2, true); }
CASTRA_SCRIPT_FUNCTION(script_fork_rexec) { return StartScript(F, TStart::Fork, true); }

CASTRA_SCRIPT_FUNCTION(script_result) {
  F.ExpectCount(3);
  std::string task = F.Plain(1);
  std::string key = F.Text(2);
  std::string value = F.Text(3);
  if (task.empty() || key.empty() || value.empty()) {
    throw EScriptRunEnd("parameter error (script_result)");
  }
  TLUASessionPool& pool = F.Item().Pool();
  const bool own = task == F.Item().TaskID();
  if (!own && !TaskRunning(pool, task)) {
    throw std::runtime_error("no running script has the task id " + task);
  }
  TResultRecords records(F.Host());
  records.Add(task, key, value);
  // The other run may have ended meanwhile, past collecting.
  if (!own && !TaskRunning(pool, task)) records.Drop(task);
  return F.PushTrue();
}

// script_kill(task id): signal 9 to the run of that task id.
CASTRA_SCRIPT_FUNCTION(script_kill) {
  F.ExpectCount(1);
  const std::string task = F.Plain(1);
  kovel::TSubReply r = F.Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}});
  if (!r.Ok) {
    throw std::runtime_error("KillTask failed, " +
                             (r.RawErrorText.empty() ? "no running script has the task id " + task : r.RawErrorText));
  }
  return F.PushTrue();
}

// script_job_roster(): true, the task ids and the names of the running
// scripts (this one included).
CASTRA_SCRIPT_FUNCTION(script_job_roster) {
  F.ExpectCount(0);
  kovel::TSubReply r = F.Call("SCRIPT", "JobRoster", {}, {{"active_only", "yes"}});
  if (!r.Ok) throw std::runtime_error("JobRoster failed, " + r.RawErrorText);
  pugi::xml_document doc;
  F.ReplyDocument(r, doc);
  std::vector<std::string> ids, names;
  for (pugi::xml_node item : kovel::FindPath(doc, "List/Records").children("Item")) {
    ids.push_back(kovel::XmtReplaceXMLText(item.child("TaskID").text().get(), false));
    names.push_back(kovel::XmtReplaceXMLText(item.child("ShortName").text().get(), false));
  }
  F.BeginResults();
  F.PushTrue();
  F.PushList(ids);
  F.PushList(names);
  return 3;
}

// script_file_list([folder]): true and the script names below the folder.
CASTRA_SCRIPT_FUNCTION(script_file_list) {
  F.ExpectCount(0, 1);
  return F.ListReply(F.Call("SCRIPT", "SelectAllScript", {{"ScriptFolder", F.Text(1)}}), "SelectAllScript");
}

// script_free_count(...): the number of free states alone; nothing at all
// when the request fails.
CASTRA_SCRIPT_FUNCTION(script_free_count) {
  try {
    kovel::TSubReply r = F.Call("SCRIPT", "FreeCount");
    if (!r.Ok) throw std::runtime_error("FreeCount failed");
    F.PushInt(TextToInt(F.ReplyText(r, "FreeCount")));
    return 1;
  } catch (const std::exception& e) {
    F.LogException(e.what());
    return 0;
  }
}

}  // namespace

const std::vector<TScriptFunction>& ScriptRunFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"script_exec", &script_exec},
      {"script_exec2", &script_exec2},
      {"script_fork_exec", &script_fork_exec},
      {"script_rexec", &script_rexec},
      {"script_rexec2", &script_rexec2},
      {"script_fork_rexec", &script_fork_rexec},
      {"script_result", &script_result},
      {"script_kill", &script_kill},
      {"script_job_roster", &script_job_roster},
      {"script_file_list", &script_file_list},
      {"script_free_count", &script_free_count},
  };
  return table;
}

}  // namespace castra::script
