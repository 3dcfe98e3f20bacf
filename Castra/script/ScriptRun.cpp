#include "Castra/script/ScriptRun.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Castra/script/RecentIds.h"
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

// Each state keeps the chunks it compiled, under their chunk names with the
// bytes they came from, so that a script run again and again (the event
// script of every publication or reception) is not compiled each time. A
// kept chunk serves only the very same bytes; a changed file is compiled
// afresh. The cache is bounded per state in chunks and in source bytes;
// when full it starts again empty.
constexpr int kMaxKeptChunks = 32;
constexpr size_t kMaxKeptBytes = 512 * 1024;
// Registry keys of the cache table and of the chunk of the run about to
// start; keys in the cache table of its counts.
char kChunkCacheKey;
char kRunChunkKey;
char kChunkCountKey;
char kChunkBytesKey;

struct TChunkLoad {
  const TRunRequest* Request;
  const char* ChunkName;
  bool Failed = false;
  std::string Message;
};

// Finds or compiles the run's chunk and leaves it under kRunChunkKey; run
// in protected mode. A chunk that does not compile sets Failed and the
// library's message.
int LoadRunChunk(lua_State* L) {
  auto* load = static_cast<TChunkLoad*>(lua_touserdata(L, 1));
  const std::string& source = load->Request->File.Source;
  lua_pushlightuserdata(L, &kChunkCacheKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &kChunkCacheKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  const int cache = lua_gettop(L);
  lua_getfield(L, cache, load->ChunkName);
  if (lua_istable(L, -1)) {
    lua_rawgeti(L, -1, 1);
    size_t n = 0;
    const char* kept = lua_tolstring(L, -1, &n);
    if (kept != nullptr && n == source.size() && std::memcmp(kept, source.data(), n) == 0) {
      lua_pushlightuserdata(L, &kRunChunkKey);
      lua_rawgeti(L, -3, 2);
      lua_rawset(L, LUA_REGISTRYINDEX);
      return 0;
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  if (luaL_loadbuffer(L, source.data(), source.size(), load->ChunkName) != 0) {
    load->Failed = true;
    load->Message = TopMessage(L);
    return 0;
  }
  const int chunk = lua_gettop(L);
  lua_pushlightuserdata(L, &kRunChunkKey);
  lua_pushvalue(L, chunk);
  lua_rawset(L, LUA_REGISTRYINDEX);
  if (source.size() > kMaxKeptBytes) return 0;
  // Room for it, in chunks and bytes, else a cache anew.
  auto counted = [L, cache](char* Key) {
    lua_pushlightuserdata(L, Key);
    lua_rawget(L, cache);
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
  };
  const auto bytes = static_cast<lua_Integer>(source.size());
  lua_Integer keptChunks = counted(&kChunkCountKey), keptBytes = counted(&kChunkBytesKey);
  if (keptChunks >= kMaxKeptChunks || keptBytes + bytes > static_cast<lua_Integer>(kMaxKeptBytes)) {
    lua_newtable(L);
    lua_pushlightuserdata(L, &kChunkCacheKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_replace(L, cache);
    keptChunks = keptBytes = 0;
  }
  lua_createtable(L, 2, 0);
  lua_pushlstring(L, source.data(), source.size());
  lua_rawseti(L, -2, 1);
  lua_pushvalue(L, chunk);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, cache, load->ChunkName);
  lua_pushlightuserdata(L, &kChunkCountKey);
  lua_pushinteger(L, keptChunks + 1);
  lua_rawset(L, cache);
  lua_pushlightuserdata(L, &kChunkBytesKey);
  lua_pushinteger(L, keptBytes + bytes);
  lua_rawset(L, cache);
  return 0;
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
  // is drawn again until it differs from every recent one. Ids are drawn
  // under the lock: one drawn outside it could wait there long enough for
  // its twin to be forgotten.
  static std::mutex mutex;
  static TRecentIds recent;
  std::lock_guard<std::mutex> lk(mutex);
  for (;;) {
    std::string id = kovel::XmtNewPackedUIDStr("LUA");
    const std::uint64_t packed = std::strtoull(id.c_str() + 3, nullptr, 16);
    if (recent.Has(packed)) continue;
    recent.Add(packed);
    return id;
  }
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
  TChunkLoad load{&Request, chunkName.c_str()};
  if (lua_cpcall(L, LoadRunChunk, &load) != 0) {
    load.Failed = true;
    load.Message = TopMessage(L);
  }
  if (load.Failed) {
    Pool.Log(Request.LogOp + ":*ERROR* " + load.Message, 0, "SCRIPT");
    lua_settop(L, 0);
    throw ELUASessionCtrlError("luaL_loadfile failed");
  }
  lua_settop(L, 0);
  lua_pushlightuserdata(L, &kRunChunkKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  // A kept chunk runs in the globals a fresh one would get, whatever a
  // former run set as its environment.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfenv(L, -2);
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
