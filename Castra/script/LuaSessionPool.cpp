/*
 * Lends prebuilt Lua states to script runs and lets other threads stop those runs. InitPool builds
 * the states before SelectFreeLUA can hand out an index; the holder opens a TScriptRunScope for
 * the run and calls ReleaseLUA after it. Reservation flags are guarded by the named list mutex and
 * the texts of a run by its record's own mutex, while signals and run flags are atomics that the
 * debug hook reads without a lock. Another thread only stores a signal; the Lua error that ends a
 * run is raised on the run's own thread.
 */
#include "Castra/script/LuaSessionPool.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "Castra/core/FindFile.h"
#include "Castra/core/FreeItemWait.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/script/LostHosts.h"
#include "kovel/EventLog.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

constexpr long long kListWaitMs = 1000;  // the list lock, and each round of the free wait
constexpr int kHookCount = 30;

thread_local TLUASessionItem* tlsCurrentItem = nullptr;

// Shared by all records, so a handle passed to the wrong run finds nothing in that run's map.
std::atomic<int> gNextMutexHandle{1};

// The allocator of every pooled state; its user data is the state's
// record, which is how the hook and the script functions find it.
void* PoolAlloc(void*, void* Ptr, size_t, size_t NewSize) {
  // Lua frees a block by asking for size 0 and expects null back; realloc does not promise that
  // for size 0.
  if (NewSize == 0) {
    std::free(Ptr);
    return nullptr;
  }
  return std::realloc(Ptr, NewSize);
}

// An error outside any protected call would otherwise end the process.
int PoolPanic(lua_State* L) {
  // Null when the error value is neither a string nor a number.
  const char* msg = lua_tostring(L, -1);
  throw ELUASessionCtrlError(std::string("Lua panic: ") + (msg ? msg : "unknown error"));
}

// xpcall's message handler, guarded: a kill or a run-ending failure
// passes by without calling the script's handler. The library runs a
// handler for an error raised by the debug hook with the hook switched
// off, so a handler that never returns would otherwise outlive the kill.
int GuardedHandler(lua_State* L) {
  // The error value is the only argument, so returning 1 hands it on unchanged.
  if (TLUASessionPool::ItemOf(L).KillPending()) return 1;
  // Upvalue 1 is the script's own handler. The stack goes from (error) to (error, handler) to
  // (handler, error), and the call then takes 2 - 1 = 1 argument.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// xpcall(f, handler) as the base library has it, with the guarded handler.
int GuardedXpcall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_pushcclosure(L, GuardedHandler, 1);  // f, guarded(handler)
  lua_insert(L, 1);                        // guarded, f
  // Results start at index 2, above the handler, and the status then takes the handler's place at
  // index 1. A function returning a and b thus gives true, a, b (3 results); a failing one gives
  // false and the handler's result.
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// lua_cpcall passes a single pointer, so what RegisterFunctions needs travels in this struct,
// which has to live only as long as that call.
struct TStateSetup {
  const std::vector<script::TScriptFunction>* Functions;
};

// Registers the functions; run in protected mode.
int RegisterFunctions(lua_State* L) {
  auto* setup = static_cast<TStateSetup*>(lua_touserdata(L, 1));
  // Must run after luaL_openlibs, which would otherwise put the library's own xpcall back over the
  // guarded one.
  lua_pushcclosure(L, GuardedXpcall, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
  for (const auto& f : *setup->Functions) {
    lua_pushcclosure(L, f.Fn, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, f.Name);
  }
  return 0;
}

struct TStateGlobals {
  std::string Startup, HostName;
};

// Runs under lua_cpcall because pushing strings and setting globals can raise a memory error,
// which then comes back as a status.
int SetStateGlobals(lua_State* L) {
  auto* g = static_cast<TStateGlobals*>(lua_touserdata(L, 1));
  lua_pushstring(L, "g_startup");
  lua_pushstring(L, g->Startup.c_str());
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "g_hostname");
  lua_pushstring(L, g->HostName.c_str());
  lua_settable(L, LUA_GLOBALSINDEX);
  return 0;
}

bool HasLuaExtension(const std::string& Name) {
  // Only the last dot counts: "init.LUA" matches, "init.lua.bak" does not.
  size_t dot = Name.rfind('.');
  return dot != std::string::npos && strcasecmp(Name.c_str() + dot, ".lua") == 0;
}

}  // namespace

// --- the run record ---

TLUASessionItem::TRunInfo TLUASessionItem::RunInfo() const {
  // One lock for all three texts, so they belong to the same run even if EndRun comes in between
  // two reads.
  std::lock_guard<std::mutex> lk(FMutex);
  return {FTaskID, FScriptName, FScriptShortName};
}

std::string TLUASessionItem::TaskID() const {
  std::lock_guard<std::mutex> lk(FMutex);
  return FTaskID;
}

std::string TLUASessionItem::EndText() const {
  std::lock_guard<std::mutex> lk(FMutex);
  return FEndText;
}

bool TLUASessionItem::WaitKillTaken(const std::string& TaskID, std::chrono::milliseconds Timeout) const {
  const auto until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // The signal stops being 9 when PollSignal consumes it or EndRun clears it. The task id test
    // covers a state that has already gone on to another run. The deadline is tested afterwards,
    // so a zero Timeout still gets one look.
    if (FSignal.load() != 9 || !Running() || this->TaskID() != TaskID) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TLUASessionItem::SetSignal(uint8_t Signal) {
  // Stored before the abort and the wake, so whoever they release already finds KillPending true.
  FSignal.store(Signal);
  if (Signal == 9) {
    // A call to another server ends now, not after the peer's answer wait.
    FCalls.Abort();
    // Sleep holds FMutex from testing KillPending until it waits. Without this lock the wake could
    // fall between the two and the sleeper would stay for its full time.
    std::lock_guard<std::mutex> lk(FMutex);
    FWake.notify_all();
  }
}

void TLUASessionItem::StartRun(const std::string& TaskID, const std::string& ScriptName,
                               const std::string& ShortName) {
  std::lock_guard<std::mutex> lk(FMutex);
  // Drops a signal that reached the state while it was idle, so it cannot end this run.
  FSignal.store(0);
  FEnding.store(false);
  FKilled.store(false);
  FEndText.clear();
  FTaskID = TaskID;
  FScriptName = ScriptName;
  FScriptShortName = ShortName;
  FCalls.Reset();
  // Set before Stopping is read, whereas BeginStop sets its flag before it reads Running.
  // Whichever side comes second sees the other, so no run slips past the stop unsignalled.
  FRunning.store(true);
  // A run that starts while the pool stops is ended at once: the stop
  // signalled only the runs it saw.
  if (FPool.Stopping()) {
    FSignal.store(9);
    FCalls.Abort();
  }
}

// Held mutexes are not touched here; ReleaseHeldMutexes is a separate step.
void TLUASessionItem::EndRun() {
  std::lock_guard<std::mutex> lk(FMutex);
  FRunning.store(false);
  FSignal.store(0);
  FEnding.store(false);
  FKilled.store(false);
  FEndText.clear();
  FTaskID.clear();
  FScriptName.clear();
  FScriptShortName.clear();
}

void TLUASessionItem::MarkEnding(const std::string& Text, bool Kill) {
  std::lock_guard<std::mutex> lk(FMutex);
  // The first reason wins: a run ending with "A" keeps "A" when a later failure reports "B" during
  // the unwinding.
  if (!FEnding.load()) FEndText = Text;
  if (Kill) FKilled.store(true);
  FEnding.store(true);
  FWake.notify_all();
}

bool TLUASessionItem::Sleep(long long Ms) {
  // No wait, but a kill is still reported.
  if (Ms <= 0) return !KillPending();
  std::unique_lock<std::mutex> lk(FMutex);
  FWake.wait_for(lk, std::chrono::milliseconds(Ms), [this] { return KillPending(); });
  return !KillPending();
}

// Try does the waiting itself, so a kill is noticed once the current slice returns. With Ms = 120
// and slices of 50, Try gets 50, 50 and then about 20. With Ms = 0 it gets a single slice of 0, a
// plain test.
TLUASessionItem::TWaitEnd TLUASessionItem::WaitSliced(
    long long Ms, const std::function<bool(long long)>& Try, long long SliceMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms < 0 ? 0 : Ms);
  for (;;) {
    if (KillPending()) return TWaitEnd::Killed;
    long long slice = SliceMs;
    if (Ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left < slice) slice = left < 0 ? 0 : left;
    }
    if (Try(slice)) return TWaitEnd::Done;
    if (Ms >= 0 && std::chrono::steady_clock::now() >= until) return TWaitEnd::TimedOut;
  }
}

int TLUASessionItem::HoldMutex(platform::NamedMutex&& Mutex) {
  int handle = gNextMutexHandle.fetch_add(1);
  std::lock_guard<std::mutex> lk(FMutex);
  FHeldMutexes.emplace(handle, std::move(Mutex));
  return handle;
}

bool TLUASessionItem::LeaveMutex(int Handle) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FHeldMutexes.find(Handle);
  if (it == FHeldMutexes.end()) return false;
  if (!it->second.Release()) return false;
  FHeldMutexes.erase(it);
  return true;
}

std::vector<int> TLUASessionItem::ReleaseHeldMutexes() {
  std::map<int, platform::NamedMutex> held;
  {
    std::lock_guard<std::mutex> lk(FMutex);
    // Taken out in one step, so the releases run without FMutex and LeaveMutex no longer finds
    // these handles.
    held.swap(FHeldMutexes);
  }
  std::vector<int> handles;
  for (auto& [handle, mutex] : held) {
    mutex.Release();  // a failure changes nothing: the handle goes all the same
    handles.push_back(handle);
  }
  return handles;
}

// --- the pool ---

TLUASessionPool::TLUASessionPool(int SessionCnt, std::string ScriptFolder,
                                 std::vector<script::TScriptFunction> Functions, TModuleHost* Host,
                                 TLogFn Log)
    : FLUASessionCnt(SessionCnt),
      FScriptFolder(std::move(ScriptFolder)),
      FFunctions(std::move(Functions)),
      FHost(Host),
      FLog(std::move(Log)),
      FLostHostMarks(std::make_unique<script::TLostHostMarks>()) {
  // The list is made once here, so every state loads the same files in the same order, even if the
  // folder changes before InitPool.
  FindPreloadScripts();
  FListMutexHandle = platform::NamedMutex("LUAListMutex");
  if (!FListMutexHandle.IsOpen()) throw ELUASessionCtrlError("could not create mutex, LUAListMutex");
  FListFreeEventHandle = platform::NamedEvent("LUAListFreeEvent");
  if (!FListFreeEventHandle.IsOpen()) {
    throw ELUASessionCtrlError("could not create event, LUAListFreeEvent");
  }
}

// CloseState passes over states that Close or ReleaseLUA closed before.
TLUASessionPool::~TLUASessionPool() {
  // Every run holds the pool while it uses a state: none runs now.
  for (auto& item : FLUASessionList) CloseState(*item);
}

void TLUASessionPool::Log(const std::string& Text, int Level, const std::string& Module) const {
  if (FLog) {
    // The sink takes the module first, EventLog the text first.
    FLog(Module, Text, Level);
  } else {
    kovel::EventLog(Text, Module, Level);
  }
}

void TLUASessionPool::FindPreloadScripts() {
  TFindFile finder;
  finder.SearchDirectory = FScriptFolder + "/preload";
  finder.Recurse = true;
  finder.OnFindFile = [this](TFindFile&, const std::string& Path, const TSearchRec& Rec) {
    if (HasLuaExtension(Rec.Name)) FLibFileList.push_back(Path + "/" + Rec.Name);
  };
  finder.Execute();  // a missing folder holds no preload script
  // This is the load order, so a script can build on globals of those sorted before it. Whole
  // paths are compared: "a/z.lua" loads before "b.lua".
  std::sort(FLibFileList.begin(), FLibFileList.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
}

bool TLUASessionPool::InitPool() {
  for (int i = 0; i < FLUASessionCnt; ++i) {
    // Held by pointer because the Lua state keeps the record's address as its allocator data; the
    // record must not move when the list grows.
    auto item = std::make_unique<TLUASessionItem>(*this, i);
    try {
      BuildState(*item);
    } catch (const std::exception& e) {
      CloseState(*item);
      FLastErrorMessage = e.what();
      return false;
    }
    // Appended only when built, and the first failure ends the loop, so a record's position equals
    // its FIndex. Lookups by index rely on this.
    FLUASessionList.push_back(std::move(item));
  }
  return true;
}

void TLUASessionPool::BuildState(TLUASessionItem& Item) {
  lua_State* L = lua_newstate(PoolAlloc, &Item);
  if (L == nullptr) throw ELUASessionCtrlError("could not create a Lua state");
  // Stored before the steps that can fail, so that InitPool can close a half-built state.
  Item.FLUAStat = L;
  lua_atpanic(L, PoolPanic);
  luaL_openlibs(L);
  TStateSetup setup{&FFunctions};
  if (lua_cpcall(L, RegisterFunctions, &setup) != 0) {
    throw ELUASessionCtrlError("could not register the script functions");
  }
  for (const std::string& file : FLibFileList) {
    if (luaL_loadfile(L, file.c_str()) != 0) {
      const char* msg = lua_tostring(L, -1);
      Log(std::string("InitPool:*ERROR* ") + (msg ? msg : ""), 0, "SCRIPT");
      throw ELUASessionCtrlError("luaL_loadfile failed, file = " + file);
    }
    // No run is active and no hook is installed here: EndRunWith raises an ordinary error that
    // this call catches, and a preload script that loops forever holds up InitPool.
    if (lua_pcall(L, 0, 0, 0) != 0) {
      const char* msg = lua_tostring(L, -1);
      Log(std::string("InitPool:*ERROR* ") + (msg ? msg : ""), 0, "SCRIPT");
      throw ELUASessionCtrlError("lua_pcall error detected, file = " + file);
    }
  }
  // Set after the preload scripts, which therefore cannot read these values while loading and
  // whose own globals of the same names are overwritten.
  TStateGlobals globals{kovel::XmtDateTimeToStr(std::chrono::system_clock::now()),
                        kovel::XmtGetHostName()};
  if (lua_cpcall(L, SetStateGlobals, &globals) != 0) {
    throw ELUASessionCtrlError("could not set the state's globals");
  }
  lua_settop(L, 0);
}

void TLUASessionPool::CloseState(TLUASessionItem& Item) {
  // The null pointer marks a closed state and makes a second call harmless.
  if (Item.FLUAStat == nullptr) return;
  lua_close(Item.FLUAStat);
  Item.FLUAStat = nullptr;
}

int TLUASessionPool::SelectFreeLUA() {
  TPoolSync sync{FListMutexHandle, FListFreeEventHandle, kListWaitMs, kListWaitMs};
  return SelectFreeItem<ELUASessionCtrlError>(
      sync,
      [this]() -> int {
        // Tested at each look, not just on entry, so a waiter woken by BeginStop leaves with this
        // error.
        if (FStopping.load()) throw ELUASessionCtrlError("script service is stopping");
        for (auto& item : FLUASessionList) {
          if (!item->FLUAUsed) {
            // Marked in the same locked look that found it free, so two threads cannot take the
            // same state; the lowest free index goes first.
            item->FLUAUsed = true;
            item->FReservedTime = std::chrono::system_clock::now();
            return item->FIndex;
          }
        }
        return -1;
      },
      [this] { Log("SelectFreeLUA: could not find the free index."); });
}

void TLUASessionPool::ReleaseLUA(int Index) {
  TPoolSync sync{FListMutexHandle, FListFreeEventHandle, kListWaitMs, kListWaitMs};
  ReleaseItem<ELUASessionCtrlError>(sync, [this, Index] {
    if (Index < 0 || Index >= Count()) throw ELUASessionCtrlError("Invalid index value");
    TLUASessionItem& item = *FLUASessionList[static_cast<size_t>(Index)];
    item.FLUAUsed = false;
    // A state that was in use when the pool closed goes with its run.
    if (FClosed) CloseState(item);
  });
  // This wakes WaitAllFree; threads in SelectFreeLUA wait on the named event instead.
  std::lock_guard<std::mutex> lk(FFreeMutex);
  FFreeWake.notify_all();
}

void TLUASessionPool::SetSignalByIDX(int Index, int Signal) {
  if (Index >= Count()) throw ELUASessionCtrlError("invalid IDX parameter");
  if (Index < 0) throw ELUASessionCtrlError("List index out of bounds (" + std::to_string(Index) + ")");
  kovel::NamedLockGuard lock(FListMutexHandle, kListWaitMs);
  // Only the low byte counts: 256 becomes 0, and 265 becomes 9 and ends the run.
  FLUASessionList[static_cast<size_t>(Index)]->SetSignal(static_cast<uint8_t>(Signal & 0xFF));
  lock.Leave();
}

bool TLUASessionPool::SetSignalByTaskID(const std::string& TaskID, int Signal) {
  kovel::NamedLockGuard lock(FListMutexHandle, kListWaitMs);
  bool found = false;
  // Idle states have an empty task id, so an empty argument would otherwise match one of them.
  if (!TaskID.empty()) {
    for (auto& item : FLUASessionList) {
      if (item->TaskID() == TaskID) {
        item->SetSignal(static_cast<uint8_t>(Signal & 0xFF));
        found = true;
        break;
      }
    }
  }
  lock.Leave();
  return found;
}

uint8_t TLUASessionPool::GetSignalByIDX(int Index) const {
  // Takes no list lock, as the signal is atomic. A negative index turns into a huge one, so at()
  // raises std::out_of_range for it too.
  return FLUASessionList.at(static_cast<size_t>(Index))->FSignal.load();
}

std::vector<TLUASessionPool::TSessionLine> TLUASessionPool::ListLUASession() {
  kovel::NamedLockGuard lock(FListMutexHandle, kListWaitMs);
  std::vector<TSessionLine> lines;
  lines.reserve(FLUASessionList.size());
  for (auto& item : FLUASessionList) {
    // Takes the record's FMutex inside the list lock. Keep that order: taking the list lock while
    // holding FMutex could deadlock with this method or SetSignalByTaskID.
    TLUASessionItem::TRunInfo run = item->RunInfo();
    lines.push_back({item->FIndex, item->FLUAUsed, run.ScriptShortName, run.ScriptName, run.TaskID,
                     item->FSignal.load(), item->FReservedTime});
  }
  lock.Leave();
  return lines;
}

void TLUASessionPool::BeginStop() {
  // Works without the list lock, so a busy lock cannot delay the stop; the list itself no longer
  // changes after InitPool.
  FStopping.store(true);
  for (auto& item : FLUASessionList) {
    if (item->Running()) item->SetSignal(9);
  }
  // Waiters for a free state look again, and find the pool stopping.
  FListFreeEventHandle.Set();
}

bool TLUASessionPool::WaitAllFree(std::chrono::milliseconds Timeout) {
  auto allFree = [this] {
    kovel::NamedLockGuard lock(FListMutexHandle, kListWaitMs);
    for (auto& item : FLUASessionList) {
      if (item->FLUAUsed) return false;
    }
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    try {
      if (allFree()) return true;
    } catch (const kovel::ENamedLockError&) {
      // the list lock is busy: look again
    }
    // Tested after a look, so a zero Timeout still checks once. A look may itself wait for the
    // list lock, so the total can exceed Timeout by about one such wait.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock<std::mutex> lk(FFreeMutex);
    // The short limit covers a release that signals between the look and this wait: it costs 20 ms
    // at most.
    FFreeWake.wait_for(lk, std::chrono::milliseconds(20));
  }
}

void TLUASessionPool::Close() {
  // Without the list lock no state is closed: a run in a state that still
  // counts as free could be starting.
  for (;;) {
    try {
      kovel::NamedLockGuard lock(FListMutexHandle, kListWaitMs);
      // Set under the lock in which ReleaseLUA reads it, so a state in use is closed by its
      // release and a free one right here.
      FClosed = true;
      for (auto& item : FLUASessionList) {
        if (!item->FLUAUsed) CloseState(*item);
      }
      lock.Leave();
      return;
    } catch (const kovel::ENamedLockError&) {
      Log("Close:*WARNING* the list lock is busy; trying again", 0, "SCRIPT");
    }
  }
}

// --- the hook ---

TLUASessionItem& TLUASessionPool::ItemOf(lua_State* L) {
  void* ud = nullptr;
  // Coroutines share the allocator of their main state, so they lead to the same record. L must
  // come from BuildState, or the cast is wrong.
  lua_getallocf(L, &ud);
  return *static_cast<TLUASessionItem*>(ud);
}

void TLUASessionPool::InstallHook(lua_State* L) {
  // Lua 5.1 keeps hooks per thread and a new coroutine copies its creator's, so this must run
  // before the script creates any.
  lua_sethook(L, ScriptHookFunc, LUA_MASKRET | LUA_MASKCOUNT, kHookCount);
}

void TLUASessionPool::RaiseEnd(lua_State* L, TLUASessionItem& Item) {
  // From now on the hook fires at every instruction and call, in this
  // thread of the state and in its main thread, so that a pcall in the
  // script only delays the end by one instruction.
  const int mask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;
  lua_sethook(L, ScriptHookFunc, mask, 1);
  // An error in a coroutine only returns to its resume; with this hook the main thread then raises
  // as well.
  if (Item.FLUAStat != nullptr && Item.FLUAStat != L) lua_sethook(Item.FLUAStat, ScriptHookFunc, mask, 1);
  // The reason travels in FEndText, since a pcall in the script could swallow the Lua error's own
  // text.
  luaL_error(L, "");
  std::abort();  // luaL_error does not return
}

void TLUASessionPool::PollSignal(lua_State* L) {
  TLUASessionItem& item = ItemOf(L);
  if (!item.Running()) return;
  if (item.FEnding.load()) RaiseEnd(L, item);
  const uint8_t signal = item.FSignal.load();
  if (signal == 0 || signal >= 10) return;
  // Consumed before it is handled, so each signal is logged once. Signal 3, for example, leaves
  // one log line and the script goes on.
  item.FSignal.store(0);
  item.FPool.Log("ScriptHookFunc:*WARNING* signal[" + std::to_string(signal) +
                 "] received, g_taskid = " + item.TaskID());
  if (signal == 9) {
    item.MarkEnding("", true);
    RaiseEnd(L, item);
  }
}

void TLUASessionPool::EndRunWith(lua_State* L, const std::string& Text) {
  TLUASessionItem& item = ItemOf(L);
  if (!item.Running()) {
    // Outside a run (a preload script): an ordinary error.
    lua_pushstring(L, Text.c_str());
    lua_error(L);
  }
  // In a run that is already ending this keeps the earlier text and just raises again.
  item.MarkEnding(Text, false);
  RaiseEnd(L, item);
}

void TLUASessionPool::ScriptHookFunc(lua_State* L, lua_Debug*) { PollSignal(L); }

// --- the current run of a thread ---

TLUASessionItem* CurrentScriptItem() { return tlsCurrentItem; }

bool ScriptRunKilled() {
  TLUASessionItem* item = tlsCurrentItem;
  return item != nullptr && item->KillPending();
}

TScriptRunScope::TScriptRunScope(TLUASessionItem& Item, const std::string& TaskID,
                                 const std::string& ScriptName, const std::string& ShortName)
    : FItem(Item), FOuter(tlsCurrentItem), FCalls(Item.Calls()) {
  // FOuter was saved in the initializer list, before the current record is replaced below.
  FItem.StartRun(TaskID, ScriptName, ShortName);
  tlsCurrentItem = &FItem;
}

TScriptRunScope::~TScriptRunScope() {
  // Scopes must close in reverse order on their own thread: when run A starts B in-process, B is
  // current until its scope ends, then A again. The FCalls member ends last, after this body.
  tlsCurrentItem = FOuter;
  FItem.EndRun();
}

}  // namespace castra
