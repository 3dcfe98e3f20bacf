// Script functions for services, logging and synchronisation.
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "platform/sync/NamedObjects.h"

namespace castra::script {

namespace {

using TWaitEnd = TLUASessionItem::TWaitEnd;

// A wait in milliseconds as a script gives it: a whole number, where a
// value beyond the 32-bit range is held at its end instead of wrapping
// round (a huge wait stays huge, never turns negative or short). Negative
// means no limit, for the waits that know one.
long long WaitArg(const TScriptCallFrame& F, int i) {
  double ms = F.Number(i);
  if (std::isnan(ms)) return 0;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (ms < 0) return ms <= -1 ? -1 : 0;
  return static_cast<long long>(ms);
}

// A run cannot stop or restart the service it runs in: the stop would
// wait for the very run that asked for it. True for the BASIC requests
// that switch SCRIPT off: RestartModule or ShutdownModules naming it, and
// ShutdownModules without a target (every module).
bool StopsScriptService(const std::string& Class, const std::string& Command, const std::string& Target) {
  if (kovel::XmtUpperCase(kovel::XmtTrim(Class)) != "BASIC") return false;
  const std::string target = kovel::XmtUpperCase(kovel::XmtTrim(Target));
  if (Command == "RestartModule") return target == "SCRIPT";
  if (Command == "ShutdownModules") return target.empty() || target == "SCRIPT";
  return false;
}

const char* const kSelfStop = "a script cannot stop or restart the SCRIPT service it runs in";

// g_mutex_handles[Handle] := true, or nil; the run's own list of the
// mutexes it holds is kept apart, so a script that replaces the table only
// changes what it reads.
void MarkHandle(lua_State* L, int Handle, bool Held) {
  lua_getfield(L, LUA_GLOBALSINDEX, "g_mutex_handles");
  if (lua_istable(L, -1)) {
    lua_pushinteger(L, Handle);
    if (Held) {
      lua_pushboolean(L, 1);
    } else {
      lua_pushnil(L);
    }
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
}

// Waits up to Ms (negative: no limit) for a named mutex or event, in
// slices, so that a kill of the run ends the wait.
template <class TNamed>
TWaitEnd WaitKillable(TScriptCallFrame& F, TNamed& Object, long long Ms) {
  return F.Item().WaitSliced(Ms, [&Object](long long slice) {
    switch (Object.Wait(slice)) {
      case platform::WaitResult::Signalled: return true;
      case platform::WaitResult::TimedOut: return false;
      case platform::WaitResult::Failed: break;
    }
    throw ELUASessionCtrlError("WaitForSingleObject() failed");
  });
}

// log_msg(message[, module]): one event log line, under "LUA Script" when
// no module is named.
CASTRA_SCRIPT_FUNCTION(log_msg) {
  F.ExpectCount(1, 2);
  std::string message = F.Text(1);
  std::string module = F.Given(2) ? F.Text(2) : std::string("LUA Script");
  F.Item().Pool().Log(message, 0, module);
  return 0;
}

// wait_time(milliseconds): pauses the script; a kill ends the pause. A
// count of 0 or less does not wait.
CASTRA_SCRIPT_FUNCTION(wait_time) {
  F.ExpectCount(1);
  F.Sleep(WaitArg(F, 1));
  return 0;
}

// perform_kovel(class, command[, name, value]...): any request to this
// server; "Success" or "Fail" and the error text, never converted.
CASTRA_SCRIPT_FUNCTION(perform_kovel) {
  if (F.Count() < 2 || F.Count() % 2 != 0) F.CountError();
  const std::string cls = F.Plain(1);
  const std::string command = F.Plain(2);
  std::vector<kovel::TNameValue> pairs;
  for (int i = 3; i < F.Count(); i += 2) pairs.emplace_back(F.Plain(i), F.Text(i + 1));
  try {
    kovel::TSubRequest request(cls, command);
    std::string target;
    for (const auto& [name, value] : pairs) {
      request.Elem(name, value);
      if (name == "TargetClass") target = value;
    }
    if (StopsScriptService(cls, command, target)) throw std::runtime_error(kSelfStop);
    TModuleHost* host = F.Host();
    if (host == nullptr) throw std::runtime_error("service is not running");
    kovel::TSubReply r = host->Call(request);
    if (r.Ok) {
      F.PushText("Success");
      F.PushText(r.RawErrorText);
      return 2;
    }
    F.LogError(r.RawErrorText);
    F.PushText("Fail");
    F.PushText(r.RawErrorText);
    return 2;
  } catch (const std::exception& e) {
    F.LogException(e.what());
    F.PushText("Fail");
    F.PushText(e.what());
    return 2;
  }
}

// service_module_status(): true and module name -> online, as BASIC
// GetServerInfo reports them (a module served by a repeater as the
// repeater has it).
CASTRA_SCRIPT_FUNCTION(service_module_status) {
  F.ExpectCount(0);
  kovel::TSubReply r = F.Call("BASIC", "GetServerInfo", {}, {{"check_repeater", "yes"}});
  if (!r.Ok) throw std::runtime_error("GetServerInfo failed");
  pugi::xml_document doc;
  F.ReplyDocument(r, doc);
  F.BeginResults();
  F.PushTrue();
  lua_State* L = F.L();
  lua_createtable(L, 0, 0);
  for (pugi::xml_node m : kovel::FindPath(doc, "Document/Modules").children()) {
    if (m.type() != pugi::node_element) continue;
    lua_pushstring(L, m.name());
    lua_pushboolean(L, std::string(m.text().get()) == "ONLINE");
    lua_rawset(L, -3);
  }
  return 2;
}

// service_module_restart(target class[, max_wait]): BASIC RestartModule;
// returns once the module is online again. SCRIPT itself is refused.
CASTRA_SCRIPT_FUNCTION(service_module_restart) {
  F.ExpectCount(1, 2);
  const std::string target = F.Plain(1);
  const int32_t maxWait = F.Given(2) ? F.Int(2) : 60;
  if (StopsScriptService("BASIC", "RestartModule", target)) throw std::runtime_error(kSelfStop);
  kovel::TSubReply r = F.Call("BASIC", "RestartModule", {{"TargetClass", target}},
                         {{"max_wait", std::to_string(maxWait)}});
  if (!r.Ok) throw std::runtime_error("RestartModule failed");
  return F.PushTrue();
}

// critical_session_enter(name, max wait ms): holds the named mutex for the
// run; true and its handle, or false when the wait ran out.
CASTRA_SCRIPT_FUNCTION(critical_session_enter) {
  F.ExpectCount(2);
  std::string name = F.Plain(1);
  long long wait = WaitArg(F, 2);
  platform::NamedMutex mutex(name);
  if (!mutex.IsOpen()) throw ELUASessionCtrlError("could not open or create mutex, " + name);
  if (WaitKillable(F, mutex, wait) != TWaitEnd::Done) return F.PushFalse();
  int handle = F.Item().HoldMutex(std::move(mutex));
  MarkHandle(F.L(), handle, true);
  F.PushTrue();
  F.PushInt(handle);
  return 2;
}

// critical_session_leave(handle): gives the mutex back.
CASTRA_SCRIPT_FUNCTION(critical_session_leave) {
  F.ExpectCount(1);
  int handle = F.Int(1);
  if (!F.Item().LeaveMutex(handle)) throw ELUASessionCtrlError("ReleaseMutex() failed");
  MarkHandle(F.L(), handle, false);
  return F.PushTrue();
}

// event_set(name): sets the named event.
CASTRA_SCRIPT_FUNCTION(event_set) {
  F.ExpectCount(1);
  std::string name = F.Plain(1);
  platform::NamedEvent event(name);
  if (!event.IsOpen()) throw ELUASessionCtrlError("could not create event, " + name);
  if (!event.Set()) throw ELUASessionCtrlError("SetEvent() failed");
  return F.PushTrue();
}

// event_wait(name, max wait ms): true when the event is set within the
// wait (only a set after the wait began counts); a kill ends the wait.
CASTRA_SCRIPT_FUNCTION(event_wait) {
  F.ExpectCount(2);
  std::string name = F.Plain(1);
  long long wait = WaitArg(F, 2);
  platform::NamedEvent event(name);
  if (!event.IsOpen()) throw ELUASessionCtrlError("could not create event, " + name);
  if (!event.Reset()) throw ELUASessionCtrlError("ResetEvent() failed");
  return WaitKillable(F, event, wait) == TWaitEnd::Done ? F.PushTrue() : F.PushFalse();
}

}  // namespace

const std::vector<TScriptFunction>& ScriptServiceFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"log_msg", &log_msg},
      {"wait_time", &wait_time},
      {"perform_kovel", &perform_kovel},
      {"service_module_status", &service_module_status},
      {"service_module_restart", &service_module_restart},
      {"critical_session_enter", &critical_session_enter},
      {"critical_session_leave", &critical_session_leave},
      {"critical_section_enter", &critical_session_enter},
      {"critical_section_leave", &critical_session_leave},
      {"event_set", &event_set},
      {"event_wait", &event_wait},
  };
  return table;
}

}  // namespace castra::script
