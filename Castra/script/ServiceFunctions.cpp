// Script functions for services, logging and synchronisation.
#include <string>

#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "platform/sync/NamedObjects.h"

namespace castra::script {

namespace {

using TWaitEnd = TLUASessionItem::TWaitEnd;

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
  F.Sleep(F.Int(1));
  return 0;
}

// critical_session_enter(name, max wait ms): holds the named mutex for the
// run; true and its handle, or false when the wait ran out.
CASTRA_SCRIPT_FUNCTION(critical_session_enter) {
  F.ExpectCount(2);
  std::string name = F.Raw(1);
  long long wait = F.Int(2);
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
  std::string name = F.Raw(1);
  platform::NamedEvent event(name);
  if (!event.IsOpen()) throw ELUASessionCtrlError("could not create event, " + name);
  if (!event.Set()) throw ELUASessionCtrlError("SetEvent() failed");
  return F.PushTrue();
}

// event_wait(name, max wait ms): true when the event is set within the
// wait (only a set after the wait began counts); a kill ends the wait.
CASTRA_SCRIPT_FUNCTION(event_wait) {
  F.ExpectCount(2);
  std::string name = F.Raw(1);
  long long wait = F.Int(2);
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
