#include "Castra/script/ScriptRun.h"

#include <deque>
#include <mutex>
#include <unordered_set>

#include "kovel/Identifiers.h"

namespace castra::script {

namespace {

int SetRunGlobals(lua_State* L) {
  const auto* q = static_cast<const TRunRequest*>(lua_touserdata(L, 1));
  const TLUASessionItem& item = TLUASessionPool::ItemOf(L);
  lua_createtable(L, 0, static_cast<int>(q->Params.size()));
  for (const auto& [key, value] : q->Params) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushlstring(L, value.data(), value.size());
    lua_rawset(L, -3);
  }
  lua_setfield(L, LUA_GLOBALSINDEX, "g_params");
  lua_pushstring(L, q->TaskID.c_str());
  lua_setfield(L, LUA_GLOBALSINDEX, "g_taskid");
  lua_pushinteger(L, item.Index());
  lua_setfield(L, LUA_GLOBALSINDEX, "g_tasknumber");
  lua_pushlstring(L, q->Sender.data(), q->Sender.size());
  lua_setfield(L, LUA_GLOBALSINDEX, "g_sender");
  lua_pushlstring(L, q->ShortName.data(), q->ShortName.size());
  lua_setfield(L, LUA_GLOBALSINDEX, "g_script");
  lua_newtable(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "g_mutex_handles");
  return 0;
}

int ClearMutexGlobal(lua_State* L) {
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "g_mutex_handles");
  return 0;
}

std::string TopMessage(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  return msg != nullptr ? msg : "(error object is not a string)";
}

// Gives the state back whatever way the run leaves.
class TReservation {
 public:
  TReservation(TLUASessionPool& Pool, int Index) : FPool(Pool), FIndex(Index) {}
  ~TReservation() {
    try {
      FPool.ReleaseLUA(FIndex);
    } catch (const std::exception& e) {
      FPool.Log(std::string("ReleaseLUA:*EXCEPTION* ") + e.what(), 0, "SCRIPT");
    }
  }
  TReservation(const TReservation&) = delete;
  TReservation& operator=(const TReservation&) = delete;

 private:
  TLUASessionPool& FPool;
  int FIndex;
};

}  // namespace

std::string NewTaskID() {
  // The packed id holds the millisecond and a random number below 1000,
  // so runs started in the same millisecond can draw the same id; an id
  // is drawn again until it differs from every recent one.
  static std::mutex mutex;
  static std::unordered_set<std::string> recent;
  static std::deque<std::string> order;
  constexpr size_t kRemembered = 4096;
  std::lock_guard<std::mutex> lk(mutex);
  std::string id;
  do {
    id = kovel::XmtNewPackedUIDStr("LUA");
  } while (recent.count(id) != 0);
  recent.insert(id);
  order.push_back(id);
  if (order.size() > kRemembered) {
    recent.erase(order.front());
    order.pop_front();
  }
  return id;
}

int RunScript(TLUASessionPool& Pool, const TRunRequest& Request) {
  const int index = Pool.SelectFreeLUA();
  RunScriptIn(Pool, index, Request);
  return index;
}

void RunScriptIn(TLUASessionPool& Pool, int index, const TRunRequest& Request) {
  TReservation reservation(Pool, index);
  TLUASessionItem& item = Pool.Item(index);
  TScriptRunScope run(item, Request.TaskID, Request.File.Path, Request.ShortName);
  lua_State* L = item.State();
  lua_settop(L, 0);

  const std::string chunkName = "@" + Request.File.Path;
  if (luaL_loadbuffer(L, Request.File.Source.data(), Request.File.Source.size(), chunkName.c_str()) != 0) {
    Pool.Log(Request.LogOp + ":*ERROR* " + TopMessage(L), 0, "SCRIPT");
    lua_settop(L, 0);
    throw ELUASessionCtrlError("luaL_loadfile failed");
  }
  if (lua_cpcall(L, SetRunGlobals, const_cast<TRunRequest*>(&Request)) != 0) {
    std::string msg = TopMessage(L);
    lua_settop(L, 0);
    throw ELUASessionCtrlError("could not set the run's globals: " + msg);
  }

  TLUASessionPool::InstallHook(L);
  const int status = lua_pcall(L, 0, 0, 0);
  lua_sethook(L, nullptr, 0, 0);
  std::string message = status != 0 ? TopMessage(L) : std::string();
  lua_settop(L, 0);

  // Mutexes belong to this thread: released here, before the state goes.
  for (int handle : item.ReleaseHeldMutexes()) {
    Pool.Log(Request.LogOp + ":*WARNING* removed g_mutex_handles[" + std::to_string(handle) + "]", 0,
             "SCRIPT");
  }
  lua_cpcall(L, ClearMutexGlobal, nullptr);
  lua_settop(L, 0);

  if (status != 0) {
    std::string endText = item.EndText();
    if (!endText.empty()) throw ELUASessionCtrlError(endText);
    if (item.Killed()) {
      Pool.Log(Request.LogOp + ":*WARNING* [" + Request.ShortName + "] ended by signal 9, g_taskid = " +
                   Request.TaskID,
               0, "SCRIPT");
    } else {
      Pool.Log(Request.LogOp + ":*ERROR* [" + Request.ShortName + "] " + message, 0, "SCRIPT");
    }
    throw ELUASessionCtrlError("lua_pcall error detected");
  }
}

}  // namespace castra::script
