// The pool of Lua states every script of the server runs in.
//
// The SCRIPT service builds a fixed number of states when it starts (each
// with the standard libraries, the registered script functions, the
// preload scripts and the globals g_startup and g_hostname) and keeps them
// until it stops. A run reserves a free state (SelectFreeLUA, waiting for
// one when all are busy), runs its script in it and gives it back
// (ReleaseLUA). A state is never rebuilt between runs: what one script
// leaves in its globals the next script in that state sees.
//
// Each state carries its run record (TLUASessionItem): in use or not, the
// task id and names of the run, and a pending signal that the task list's
// kill sets and a debug hook polls (every 30 virtual machine instructions
// and at every function return). Signals 1 to 8 are logged and cleared,
// 9 ends the run, 10 to 255 only stay visible until the run ends.
//
// A kill cannot be caught by the script: once signal 9 is seen (or a script
// function raised a failure that ends the run) the hook fires at every
// instruction and raises again until the run has left the state. The hook
// finds its record through the state's allocator data, which no script can
// reach; the global g_tasknumber is only there for scripts to read.
//
// Stopping: BeginStop refuses every new reservation and signals 9 to every
// running state; WaitAllFree waits (bounded) until the runs are back; Close
// closes the states that are free and leaves a state still in use to be
// closed by the run that gives it back, so nothing is freed under a
// running script. The pool itself is shared by the runs that use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/core/CallAbort.h"
#include "Castra/script/LuaApi.h"
#include "Castra/script/ScriptErrors.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TModuleHost;
class TLUASessionPool;

namespace script {
// A registered script function: its global name and its C function.
struct TScriptFunction {
  const char* Name;
  lua_CFunction Fn;
};
class TLostHostMarks;
}  // namespace script

// The run record of one pooled state.
class TLUASessionItem {
 public:
  TLUASessionItem(TLUASessionPool& Pool, int Index) : FPool(Pool), FIndex(Index) {}
  TLUASessionItem(const TLUASessionItem&) = delete;
  TLUASessionItem& operator=(const TLUASessionItem&) = delete;

  lua_State* State() const { return FLUAStat; }
  int Index() const { return FIndex; }
  TLUASessionPool& Pool() const { return FPool; }

  // The run in the state (task id, full script path, the name as asked).
  struct TRunInfo {
    std::string TaskID, ScriptName, ScriptShortName;
  };
  TRunInfo RunInfo() const;
  std::string TaskID() const;
  // True while a run uses the state (between StartRun and EndRun).
  bool Running() const { return FRunning.load(); }

  uint8_t Signal() const { return FSignal.load(); }

  // True once the run must end: signal 9 arrived (seen or still pending),
  // or a script function raised a failure that ends the run.
  bool KillPending() const { return FEnding.load() || FSignal.load() == 9; }
  // After signal 9 to the run of TaskID: true once the run took it (or
  // ended) within Timeout; false while it still runs without reaching its
  // hook, that is inside one long C call, which no signal interrupts.
  bool WaitKillTaken(const std::string& TaskID, std::chrono::milliseconds Timeout) const;
  // The failure text that ended the run ("" for a kill).
  std::string EndText() const;
  bool Killed() const { return FKilled.load(); }

  // The run's calls to other servers: current on the run's thread while it
  // runs, so every such call it makes (also through in-process requests)
  // registers with it; signal 9 (a kill, the pool's stop) aborts them at
  // once.
  TCallAbort& Calls() { return FCalls; }

  // Sleeps up to Ms (nothing for Ms <= 0); false when a kill came first.
  bool Sleep(long long Ms);
  // Repeats Try with slices of at most SliceMs until it returns true, Ms
  // passes (negative: no limit) or a kill comes. Try gets the slice length.
  enum class TWaitEnd { Done, TimedOut, Killed };
  TWaitEnd WaitSliced(long long Ms, const std::function<bool(long long SliceMs)>& Try,
                      long long SliceMs = 50);

  // Named mutexes the run holds (critical sections of scripts). Handles are
  // small positive numbers, unique in the process.
  int HoldMutex(platform::NamedMutex&& Mutex);
  // Releases and closes one; false when the run holds no such handle or the
  // release fails (the mutex then stays held by the run).
  bool LeaveMutex(int Handle);
  // Releases every mutex still held; returns their handles.
  std::vector<int> ReleaseHeldMutexes();

 private:
  friend class TLUASessionPool;
  friend class TScriptRunScope;

  void SetSignal(uint8_t Signal);
  void StartRun(const std::string& TaskID, const std::string& ScriptName,
                const std::string& ShortName);
  void EndRun();
  void MarkEnding(const std::string& Text, bool Kill);

  TLUASessionPool& FPool;
  const int FIndex;
  lua_State* FLUAStat = nullptr;

  // Guarded by the pool's list lock.
  bool FLUAUsed = false;
  std::chrono::system_clock::time_point FReservedTime{};

  std::atomic<uint8_t> FSignal{0};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FEnding{false};
  std::atomic<bool> FKilled{false};

  mutable std::mutex FMutex;  // the texts below, and the waits
  std::condition_variable FWake;
  std::string FTaskID, FScriptName, FScriptShortName, FEndText;
  std::map<int, platform::NamedMutex> FHeldMutexes;
  TCallAbort FCalls;
};

class TLUASessionPool {
 public:
  // Log sink of the pool and its states: module name, text, level.
  using TLogFn = std::function<void(const std::string&, const std::string&, int)>;

  // Keeps the settings and finds the preload scripts (ScriptFolder +
  // "/preload", recursively, every file whose extension is ".lua" in any
  // letter case, sorted without regard to case); opens the list mutex
  // "LUAListMutex" and the free event "LUAListFreeEvent". Raises
  // ELUASessionCtrlError.
  TLUASessionPool(int SessionCnt, std::string ScriptFolder,
                  std::vector<script::TScriptFunction> Functions, TModuleHost* Host,
                  TLogFn Log);
  ~TLUASessionPool();
  TLUASessionPool(const TLUASessionPool&) = delete;
  TLUASessionPool& operator=(const TLUASessionPool&) = delete;

  // Builds the states; false leaves the reason in FLastErrorMessage.
  bool InitPool();
  std::string FLastErrorMessage;

  // Reserves a free state and returns its index, waiting (1000 ms a round)
  // while all are busy. Raises "WaitForSingleObject() timeout" and the
  // other lock texts, or "script service is stopping".
  int SelectFreeLUA();
  // Gives a state back and wakes the waiters. "Invalid index value".
  void ReleaseLUA(int Index);

  // "invalid IDX parameter" beyond the last index.
  void SetSignalByIDX(int Index, int Signal);
  // False when no state runs that task id (compared exactly).
  bool SetSignalByTaskID(const std::string& TaskID, int Signal);
  uint8_t GetSignalByIDX(int Index) const;

  // One line per state, in index order, read under the list lock.
  struct TSessionLine {
    int IDX;
    bool Used;
    std::string ScriptShortName, ScriptName, TaskID;
    int Signal;
    std::chrono::system_clock::time_point ReservedTime;
  };
  std::vector<TSessionLine> ListLUASession();

  int Count() const { return static_cast<int>(FLUASessionList.size()); }
  TLUASessionItem& Item(int Index) { return *FLUASessionList.at(static_cast<size_t>(Index)); }
  const std::vector<std::string>& LibFileList() const { return FLibFileList; }

  // Stopping, in this order (see the top of this file).
  void BeginStop();
  bool Stopping() const { return FStopping.load(); }
  bool WaitAllFree(std::chrono::milliseconds Timeout);
  void Close();

  TModuleHost* Host() const { return FHost; }
  // The hosts the runs of this pool put on the lost-connection list
  // (LostHosts.h).
  script::TLostHostMarks& LostHostMarks() const { return *FLostHostMarks; }
  void Log(const std::string& Text, int Level = 0, const std::string& Module = "LUASessionPool") const;

  // The record of the state L (or of the state a coroutine L belongs to).
  static TLUASessionItem& ItemOf(lua_State* L);
  // The debug hook every run installs.
  static void ScriptHookFunc(lua_State* L, lua_Debug* ar);
  static void InstallHook(lua_State* L);
  // Looks at the pending signal as the hook does: logs and clears 1 to 8;
  // for 9 (or a run that must end) raises the Lua error that ends the run.
  static void PollSignal(lua_State* L);
  // Marks the run in L as ending with Text and raises.
  [[noreturn]] static void EndRunWith(lua_State* L, const std::string& Text);

 private:
  void BuildState(TLUASessionItem& Item);
  void CloseState(TLUASessionItem& Item);
  void FindPreloadScripts();
  [[noreturn]] static void RaiseEnd(lua_State* L, TLUASessionItem& Item);

  const int FLUASessionCnt;
  const std::string FScriptFolder;
  const std::vector<script::TScriptFunction> FFunctions;
  TModuleHost* const FHost;
  TLogFn FLog;
  const std::unique_ptr<script::TLostHostMarks> FLostHostMarks;

  platform::NamedMutex FListMutexHandle;
  platform::NamedEvent FListFreeEventHandle;
  std::vector<std::string> FLibFileList;
  std::vector<std::unique_ptr<TLUASessionItem>> FLUASessionList;

  std::atomic<bool> FStopping{false};
  bool FClosed = false;  // under the list lock
  std::mutex FFreeMutex;
  std::condition_variable FFreeWake;
};

// The run record of the script run on this thread (the innermost, when a
// script started another in-process), or nullptr.
TLUASessionItem* CurrentScriptItem();
// True when the script run on this thread has been killed: long waits of
// the handlers it calls in-process give up early.
bool ScriptRunKilled();

// Marks the state's run for its time on this thread: the record's run
// fields, the thread's current run, and their clearing.
class TScriptRunScope {
 public:
  TScriptRunScope(TLUASessionItem& Item, const std::string& TaskID, const std::string& ScriptName,
                  const std::string& ShortName);
  ~TScriptRunScope();
  TScriptRunScope(const TScriptRunScope&) = delete;
  TScriptRunScope& operator=(const TScriptRunScope&) = delete;

 private:
  TLUASessionItem& FItem;
  TLUASessionItem* FOuter;
  TCallAbortScope FCalls;
};

}  // namespace castra
