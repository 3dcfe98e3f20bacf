/*
 * Answers the script requests of the SCRIPT module: it runs scripts on the calling thread or
 * through a background queue, lists and signals tasks, lists and makes script folders, and sends
 * data to peer hosts. Startup builds the state pool and the work queue and publishes both under
 * FPoolMutex; Shutdown takes them away under the same lock and then waits for what still runs.
 * Handlers work on their own share of the pool, and an empty pointer means the service is
 * stopping. Failures leave the handlers as exceptions, and forked, event and periodic scripts
 * share the one queue.
 */
#include "Castra/script/ScriptSvcMod.h"

#include <algorithm>
#include <climits>

#include "Castra/core/AbandonedWork.h"
#include "Castra/core/AppConfig.h"
#include "Castra/core/FindFile.h"
#include "Castra/core/HostPermission.h"
#include "Castra/script/EventScript.h"
#include "Castra/script/ResultRecords.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/ScriptPath.h"
#include "Castra/script/ScriptRun.h"
#include "Castra/core/ScriptText.h"
#include "kovel/EventLog.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

using script::TRunRequest;
using script::TScriptFile;

constexpr long long kFileOpWaitMs = 1000;
constexpr const char* kPeriodicScript = "PERIODIC_TIMER";

// The parameters of a run request: Message/List/Params/Item {Key, Value},
// unescaped, every character kept; empty keys left out.
std::vector<std::pair<std::string, std::string>> ReadParams(const TRequestView& Request) {
  std::vector<std::pair<std::string, std::string>> params;
  pugi::xml_node list = Request.Node("List/Params");
  for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
    // Whitespace and comments between the items are nodes too and are passed over; the element's
    // own name is not looked at.
    if (item.type() != pugi::node_element) continue;
    std::string key = kovel::XmtReplaceXMLText(item.child("Key").text().get(), false);
    if (key.empty()) continue;
    std::string value = kovel::XmtReplaceXMLText(item.child("Value").text().get(), false);
    // Duplicate keys stay in the list in request order; the run sets them one after another in
    // g_params, so with a=1 and then a=2 the script sees 2.
    params.emplace_back(WellFormedText(key), WellFormedText(value));
  }
  return params;
}

// The "zero" of the reservation time until a state's first run.
std::string ReservedText(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return "1899/12/30 00:00:00";
  return kovel::XmtDateTimeToStr(t);
}

}  // namespace

TScriptSvcMod::TScriptSvcMod() : TServiceModule("SCRIPT") {
  RegisterHandlers<TScriptSvcMod>({
      {"ExecuteScript", &TScriptSvcMod::ExecuteScript},
      {"ForkExecuteScript", &TScriptSvcMod::ForkExecuteScript},
      {"SelectAllScript", &TScriptSvcMod::SelectAllScript},
      {"JobRoster", &TScriptSvcMod::JobRoster},
      {"KillTask", &TScriptSvcMod::KillTask},
      {"FreeCount", &TScriptSvcMod::FreeCount},
      {"InquirePermission", &TScriptSvcMod::InquirePermission},
      {"CreateScriptSubFolders", &TScriptSvcMod::CreateScriptSubFolders},
      {"SendTCPData", &TScriptSvcMod::SendTCPData},
      {"SendReceiveTCPData", &TScriptSvcMod::SendReceiveTCPData},
      {"SendUDPData", &TScriptSvcMod::SendUDPData},
  });
}

// The timers and some queued jobs hold this, so they are stopped while the members still exist. A
// module whose startup failed is not online and has nothing to stop.
TScriptSvcMod::~TScriptSvcMod() {
  if (Online()) Shutdown();
}

// The host is attached first because Startup asks Host() for the log target and for whether timers
// may run. AllowFileUpload comes from the application's configuration, not from the Script
// section.
void TScriptSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  AllowFileUpload = Host.Config().AllowFileUpload;
  Startup(Host.Config().Section<TScriptSettings>(), Host.OwnerName());
}

// Builds everything in local variables and publishes it only when complete. A failure of the pool
// or the queue closes the file mutex again and throws, leaving FPool and FQueue as they were and
// the module not online.
void TScriptSvcMod::Startup(const TScriptSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  FScriptFolder = Settings.ScriptFolder;
  const std::string& ScriptFolder = Settings.ScriptFolder;
  const int MaxSessions = PoolSize("Class/Script/SessionPool", Settings.SessionPool);
  // Files kept from a former start are forgotten, as the script folder may now be another one.
  FScriptFiles.Clear();
  FPeerHosts = script::TPeerHostList(Settings.AllowedPeerHosts);
  OpenModuleMutex(FScriptFileOPMutexHandle, "ScriptFileOPMutex");

  TModuleHost* host = Host();
  // Holds the host pointer and not this, since the pool keeps this function and a run may hold the
  // pool longer than the module does. Without a host the lines go to the event log.
  auto log = [host](const std::string& module, const std::string& text, int level) {
    if (host != nullptr) {
      host->Log(module, text, level);
    } else {
      kovel::EventLog(text, module, level);
    }
  };
  std::shared_ptr<TLUASessionPool> pool;
  try {
    pool = std::make_shared<TLUASessionPool>(MaxSessions, ScriptFolder, script::ScriptFunctionTable(),
                                             host, log);
  } catch (...) {
    FScriptFileOPMutexHandle.Close();
    throw;
  }
  std::unique_ptr<script::TScriptWorkQueue> queue;
  std::string failure;
  // InitPool tells of failure by its result, with the text in FLastErrorMessage. The queue then
  // stays null, and that is the one sign of failure tested below.
  if (!pool->InitPool()) {
    failure = pool->FLastErrorMessage;
  } else {
    try {
      // One worker for each state, and at least one even if the pool counts none. ExecuteScript
      // takes states from the same pool on its own threads, so a worker can still find no state
      // free.
      queue = std::make_unique<script::TScriptWorkQueue>(static_cast<size_t>(std::max(1, pool->Count())),
                                                         QueueLimit);
    } catch (const platform::EThreadRefused&) {
      // This exception goes on unchanged, where other failures of the queue are turned into the
      // general startup error below.
      FScriptFileOPMutexHandle.Close();
      throw;  // told under the module's name (Start)
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!queue) {
    Log("Startup:*ERROR* initialization failed. msg =" + failure);
    FScriptFileOPMutexHandle.Close();
    throw ELUASessionCtrlError("Initialaization failed.");
  }
  {
    // Both are set under one lock, so code that takes the lock finds the pool and the queue of the
    // same start.
    std::lock_guard<std::mutex> lk(FPoolMutex);
    FPool = pool;
    FQueue = std::move(queue);
  }
  // A flag left set by an earlier start would make the timer skip its ticks.
  FPeriodicRunning = false;
  // Event scripts are run through the host, so without one the timer would have nothing to do.
  if (Settings.UsePeriodicTimer && host != nullptr) {
    AddModuleTimer(PeriodicIntervalMs, [this] { PeriodicTimerTimer(); });
    Log("PeriodicTimer started");
  }
  // A negative lifetime counts as 0, which means that no removal timer is started and the records
  // stay.
  const int lifetime = std::max(0, Settings.ForkResultLifetime);
  FForkResults->SetLifetime(std::chrono::seconds(lifetime));
  if (lifetime > 0 && host != nullptr) {
    // A record goes at most a minute (or one lifetime) after it expired.
    AddModuleTimer(static_cast<int>(std::clamp<long long>(lifetime * 1000LL, 1000, 60000)),
                   [this] { ForkResultTimerTimer(); });
  }
  // Comes last because PostEventScript accepts work as soon as the module is online, and by now
  // the queue is there to take it.
  SetOnline(true);
  Log("SCRIPT startup...");
}

// The order matters: the pool refuses new runs and signals the running ones, then the module goes
// offline and its timers stop, then the queue is taken away and stopped. Only after that does the
// waiting begin, since nothing new can then arrive to prolong it.
void TScriptSvcMod::Shutdown() {
  std::shared_ptr<TLUASessionPool> pool;
  std::unique_ptr<script::TScriptWorkQueue> queue;
  {
    std::lock_guard<std::mutex> lk(FPoolMutex);
    // Only a copy for now; the published pointer is cleared further down, after the timers have
    // stopped.
    pool = FPool;
  }
  // No new run starts, and every running one is told to end.
  if (pool) pool->BeginStop();
  SetOnline(false);
  StopModuleTimers();
  {
    std::lock_guard<std::mutex> lk(FPoolMutex);
    // Moved out under the lock, so a later push finds no queue. Stopping and joining happen
    // outside the lock, because a handler or job that needs FPoolMutex would otherwise block the
    // very wait that is waiting for it.
    queue = std::move(FQueue);
    FPool.reset();
  }
  if (queue) queue->Stop();
  // One wait for the whole stop: the handlers, the background workers and
  // the states. A run inside one long C call (a library function such as a
  // backtracking string.find) sees no kill until that call returns, so it
  // is not waited for beyond this.
  const auto until = std::chrono::steady_clock::now() + StopWait;
  // What remains of the one shared deadline, never below zero. If StopWait were 5000 ms and the
  // handlers took 3000, the workers would get at most 2000 and the states what is left after them.
  auto left = [&until] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      until - std::chrono::steady_clock::now()));
  };
  bool ended = WaitForHandlers(static_cast<int>(left().count()));
  // The later waits are made even when an earlier one ran out; with no time left they still tell
  // whether their part has ended.
  if (queue && !queue->Join(left())) ended = false;
  if (pool && !pool->WaitAllFree(left())) ended = false;
  if (!ended) {
    std::string tasks;
    try {
      if (pool) {
        // The tasks are read from the pool while it is still open, so that the warning can name
        // the runs that did not end.
        for (const auto& line : pool->ListLUASession()) {
          if (line.Used) tasks += (tasks.empty() ? "" : ", ") + line.TaskID;
        }
      }
    } catch (const std::exception&) {
      tasks = "?";  // the list lock stayed busy
    }
    Log("Shutdown:*WARNING* a script still runs after " + std::to_string(StopWait.count()) +
        " ms, g_taskid = " + tasks + "; it is inside a C call that cannot be interrupted, and its state is abandoned");
    MarkWorkAbandoned();
  }
  if (pool) pool->Close();
  FScriptFileOPMutexHandle.Close();
  Log("SCRIPT shutdown.");
}

// The lock covers only the copying of the pointer. The caller's share keeps the pool alive even if
// Shutdown clears FPool a moment later.
std::shared_ptr<TLUASessionPool> TScriptSvcMod::Pool() const {
  std::lock_guard<std::mutex> lk(FPoolMutex);
  return FPool;
}

// --- runs ---

void TScriptSvcMod::ExecuteScript(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = Request.Raw("Name");
  // Declared outside the try block so that the handler at the end can drop the run's records. It
  // stays empty until a run is prepared.
  std::string taskID;
  try {
    if (Request.Option("agent_only")) throw ELUASessionCtrlError("agent_only is specified");
    if (name.empty()) throw ELUASessionCtrlError("parameter error");
    TScriptFile file;
    // The extension is appended, not replaced: "sub/Job" is looked up as "sub/Job.lua", and
    // "Job.lua" as "Job.lua.lua". ForkExecuteScript treats the name differently.
    if (!FScriptFiles.Read(FScriptFolder, script::ExecScriptParts(name), file)) {
      throw ELUASessionCtrlError("script not found");
    }
    if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
    std::shared_ptr<TLUASessionPool> pool = Pool();
    if (!pool) throw ELUASessionCtrlError("script service is stopping");

    TRunRequest run;
    run.TaskID = taskID = script::NewTaskID();
    run.File = std::move(file);
    run.ShortName = name;
    run.Sender = Request.Path("Header/Sender/HostName");
    run.Params = ReadParams(Request);
    // Runs the script to its end on this thread and throws if it fails, so the lines below are
    // reached only after a successful run.
    const int index = script::RunScript(*pool, run);

    TResultRecords records(Host());
    std::vector<std::pair<std::string, std::string>> results;
    // The records are read before the reply is begun, so a failure here can still be answered as
    // an error. Without result_records they are dropped at once, whereas a forked run's records
    // stay for a later request.
    if (Request.Option("result_records")) {
      results = records.Take(taskID);
    } else {
      records.Drop(taskID);
    }
    Reply.Success();
    Reply.Node("UsedLUA", index);
    Reply.Node("TaskID", taskID);
    if (Request.Option("result_records")) {
      TXmlElement block = Reply.Block("List").Add("ResultRecords");
      for (const auto& [key, value] : results) {
        TXmlElement item = block.Add("Item");
        item.Add("Key", key);
        item.Add("Value", value);
      }
    }
  } catch (const std::exception& e) {
    // A script may have recorded results before it failed. They are dropped, because the caller of
    // a failed run gets only the error text.
    if (!taskID.empty()) TResultRecords(Host()).Drop(taskID);
    // Logged here, with the script's name.
    Log("ExecuteScript:*EXCEPTION* [" + name + "] " + e.what());
    throw EJobAbort::Answered(e.what());
  }
}

// Checks the request and reads the file on the calling thread, so a missing script is answered at
// once, and leaves the run itself to a worker. Success therefore says that the run was queued, not
// that it went well; later errors are found only in the log.
void TScriptSvcMod::ForkExecuteScript(const TRequestView& Request, TReplyWriter& Reply) {
  std::string shown = Request.Raw("Name");
  try {
    if (Request.Option("agent_only")) throw ELUASessionCtrlError("agent_only is specified");
    const std::string taskID = script::NewTaskID();
    if (shown.empty()) throw ELUASessionCtrlError("parameter error");
    std::vector<std::string> parts = script::ForkScriptParts(shown);
    if (!parts.empty()) {
      // Brings the name for the log line into the form of the file looked for. In "sub/job.txt"
      // the dot at 7 lies after the separator at 3, so the result is "sub/job.lua"; in "a.b/job"
      // the dot at 1 belongs to the folder and stays, giving "a.b/job.lua".
      size_t dot = shown.rfind('.');
      size_t sep = shown.find_last_of("/\\");
      if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) shown.erase(dot);
      shown += ".lua";
    }
    // Shared, because the queued job uses the request after this handler has returned.
    auto run = std::make_shared<TRunRequest>();
    if (!FScriptFiles.Read(FScriptFolder, parts, run->File)) {
      throw ELUASessionCtrlError("script not found");
    }
    if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");

    run->TaskID = taskID;
    // The script sees the name as the caller sent it in g_script, not the form made for the log.
    run->ShortName = Request.Raw("Name");
    run->Sender = Request.Path("Header/Sender/HostName");
    run->Params = ReadParams(Request);
    run->LogOp = "TForkScriptExecThread";

    std::shared_ptr<TLUASessionPool> pool;
    bool queued = false;
    {
      // The lock is held from the test to the push, so Shutdown cannot take the queue away in
      // between.
      std::lock_guard<std::mutex> lk(FPoolMutex);
      pool = FPool;
      TModuleHost* host = Host();
      // The job gets its own share of the result list, as it does of the pool and the request, so
      // that for these it does not depend on this module object.
      std::shared_ptr<TForkResults> kept = FForkResults;
      if (pool && FQueue) {
        auto lost = [pool, taskID](const std::string& why) {
          pool->Log("TForkScriptExecThread:*ERROR* forked run lost, g_taskid = " + taskID + ": " + why, 0,
                    "SCRIPT");
        };
        queued = FQueue->Push(
            [pool, run, host, lost, kept] {
              int index;
              try {
                // The state is reserved only when a worker reaches the job, so a waiting job
                // occupies none. It is kept apart from the run to log a missing state as a lost
                // run.
                index = pool->SelectFreeLUA();
              } catch (const std::exception& e) {
                lost(e.what());
                return;
              }
              try {
                // Gives the state back itself, also when it throws, so nothing is released here.
                script::RunScriptIn(*pool, index, *run);
              } catch (const std::exception& e) {
                // The caller has long had its answer, so the error ends here in the log and does
                // not reach the worker.
                pool->Log(std::string("TForkScriptExecThread:*EXCEPTION* ") + e.what(), 0, "SCRIPT");
              }
              // What the run recorded stays for the caller that holds its
              // task id, until its lifetime ends.
              if (TResultRecords(host).Any(run->TaskID)) kept->Ended(run->TaskID);
            },
            [lost] { lost("the script service stopped"); });
      }
    }
    if (!pool) throw ELUASessionCtrlError("script service is stopping");
    // There is a pool but the push was not taken: the queue already holds as many jobs as it may.
    if (!queued) throw ELUASessionCtrlError("too many background scripts waiting");
    Reply.Success();
    Reply.Node("TaskID", taskID);
  } catch (const std::exception& e) {
    Log("ForkExecuteScript:*EXCEPTION* [" + shown + "] " + e.what());
    throw EJobAbort::Answered(e.what());
  }
}

// Queues an event script and returns without waiting for it. Refusal is told by the result and a
// log line, not by an exception, so the caller's own work can go on.
bool TScriptSvcMod::PostEventScript(const std::string& Name, const std::vector<kovel::TNameValue>& Params) {
  TModuleHost* host = Host();
  bool queued = false;
  {
    std::lock_guard<std::mutex> lk(FPoolMutex);
    if (Online() && FQueue && host != nullptr) {
      // The job copies the name and the parameters, since the caller's references may be gone by
      // the time it runs.
      queued = FQueue->Push(
          [host, Name, Params] { script::RunEventScript(*host, Name, Params); },
          [this, Name] { Log("PostEventScript:*ERROR* " + Name + " lost: the script service stopped"); });
    }
  }
  if (!queued) Log("PostEventScript:*ERROR* " + Name + " dropped: the script service is not running or busy");
  return queued;
}

void TScriptSvcMod::PeriodicTimerTimer() {
  TModuleHost* host = Host();
  if (host == nullptr) return;
  // Tests and sets the flag in one step, so two ticks cannot both start a run. With a tick each
  // minute, a run of 150 s started at 0 causes the ticks at 60 and 120 to be skipped, and the one
  // at 180 starts the next.
  if (FPeriodicRunning.exchange(true)) {
    Log(std::string("PeriodicTimerTimer:*WARNING* ") + kPeriodicScript +
        " still runs; this tick is skipped");
    return;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> lk(FPoolMutex);
    if (FQueue) {
      // The job clears the flag after the run, and the second function clears it for a job dropped
      // before it ran. While the flag stays set, later ticks are skipped.
      queued = FQueue->Push(
          [this, host] {
            script::RunEventScript(*host, kPeriodicScript, {});
            FPeriodicRunning = false;
          },
          [this] { FPeriodicRunning = false; });
    }
  }
  if (!queued) {
    // With no queue, or a push refused, neither function above will run, so the flag is cleared
    // here.
    FPeriodicRunning = false;
    Log(std::string("PeriodicTimerTimer:*WARNING* ") + kPeriodicScript +
        " not started: too many background scripts waiting");
  }
}

void TScriptSvcMod::ForkResultTimerTimer() {
  const std::vector<std::string> expired = FForkResults->Expired();
  // Most ticks may find nothing to remove, and those write no log line.
  if (expired.empty()) return;
  TResultRecords records(Host());
  for (const std::string& task : expired) records.Drop(task);
  Log("ForkResultTimerTimer: removed the result records of " + std::to_string(expired.size()) +
      " forked run(s) older than " + std::to_string(FForkResults->Lifetime().count()) + " s");
}

// --- tasks ---

void TScriptSvcMod::FreeCount(const TRequestView&, TReplyWriter& Reply) {
  std::shared_ptr<TLUASessionPool> pool = Pool();
  if (!pool) throw ELUASessionCtrlError("script service is stopping");
  int64_t free = 0;
  // Counts from one listing, so the number is a snapshot: a state may be taken before the caller
  // reads it.
  for (const auto& line : pool->ListLUASession()) free += line.Used ? 0 : 1;
  Reply.Success();
  Reply.Node("FreeCount", free);
}

void TScriptSvcMod::JobRoster(const TRequestView& Request, TReplyWriter& Reply) {
  // The task list and the signals to tasks: for this machine only.
  if (!FromLoopbackPeer(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  std::shared_ptr<TLUASessionPool> pool = Pool();
  if (!pool) throw ELUASessionCtrlError("script service is stopping");
  const bool activeOnly = Request.Option("active_only");
  std::vector<TLUASessionPool::TSessionLine> lines = pool->ListLUASession();
  Reply.Success();
  // Counts the states of the whole pool, also with active_only. With 16 states and 2 in use, such
  // a request gets Total 16 and two items.
  Reply.Node("Total", static_cast<int64_t>(lines.size()));
  TXmlElement records = Reply.Block("List").Add("Records");
  for (const auto& line : lines) {
    if (activeOnly && !line.Used) continue;
    TXmlElement item = records.Add("Item");
    item.Add("IDX", line.IDX);
    item.Add("Active", line.Used ? "Yes" : "No");
    item.Add("LastReserved", ReservedText(line.ReservedTime));
    item.Add("Signal", line.Signal);
    item.Add("TaskID", line.TaskID);
    item.AddEscaped("ShortName", line.ScriptShortName);
    item.AddEscaped("ScriptName", line.ScriptName);
  }
}

// Signals a run by state index or by task id. When both are given the index decides and the task
// id is not looked at.
void TScriptSvcMod::KillTask(const TRequestView& Request, TReplyWriter& Reply) {
  if (!FromLoopbackPeer(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  const std::string taskID = Request.Text("TaskID");
  const std::string idx = Request.Text("IDX");
  if (taskID.empty() && idx.empty()) throw ELUASessionCtrlError("parameter error");
  if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  std::shared_ptr<TLUASessionPool> pool = Pool();
  if (!pool) throw ELUASessionCtrlError("script service is stopping");
  // Parsed before anything is signalled, so a malformed number ends the request with no task
  // touched.
  const int signal = static_cast<int>(TRequestView::ParseInt(Request.Text("Signal"), INT_MIN, INT_MAX, "Signal"));
  // A kill reaches a run at its hook; a run inside one long C call (a
  // library function such as a backtracking string.find) takes it only
  // when that call returns. The answer stays as it is; the log says so.
  auto noteCCall = [this, signal, &pool](int Index) {
    // Only the low byte tells a kill: 9 counts, and so does 265, because 265 & 0xFF is 9. The
    // index may come straight from the request and is checked before the pool is asked for the
    // item.
    if ((signal & 0xFF) != 9 || Index < 0 || Index >= pool->Count()) return;
    const TLUASessionItem& item = pool->Item(Index);
    const std::string task = item.TaskID();
    // An empty id means that the state runs nothing. The id is read once and handed to the wait,
    // so the wait concerns that run and not a later one in the same state; it can delay the reply
    // by up to 500 ms.
    if (task.empty() || item.WaitKillTaken(task, std::chrono::milliseconds(500))) return;
    Log("KillTask:*WARNING* the run is inside a C call, which cannot be interrupted; it ends when the call "
        "returns, g_taskid = " + task);
  };
  if (!idx.empty()) {
    const int index = static_cast<int>(TRequestView::ParseInt(idx, INT_MIN, INT_MAX, "IDX"));
    pool->SetSignalByIDX(index, signal);
    noteCCall(index);
    Reply.Success();
    return;
  }
  if (pool->SetSignalByTaskID(taskID, signal)) {
    // SetSignalByTaskID tells only whether it found the task, so its index is searched for here.
    // If the run has ended meanwhile, no state matches and no warning is written.
    for (int i = 0; i < pool->Count(); ++i) {
      if (pool->Item(i).TaskID() == taskID) noteCCall(i);
    }
    Reply.Success();
  } else {
    Reply.Fail("");
  }
}

// The answer lies in success or failure: a host that does not pass the check gets an error, and
// one that does gets the script folder as well.
void TScriptSvcMod::InquirePermission(const TRequestView& Request, TReplyWriter& Reply) {
  if (!CheckInquireParmission(Request.Path("Header/Sender/HostName"))) {
    throw ELUASessionCtrlError("hostname not found");
  }
  Reply.Success();
  Reply.Node("ScriptFolder", FScriptFolder);
}

// --- folders ---

void TScriptSvcMod::SelectAllScript(const TRequestView& Request, TReplyWriter& Reply) {
  // The same mutex is held while CreateScriptSubFolders makes folders, which keeps a listing from
  // seeing a tree half made.
  kovel::NamedLockGuard lock(FScriptFileOPMutexHandle, kFileOpWaitMs);
  if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  std::vector<std::string> parts = script::NameParts(Request.Raw("ScriptFolder"));
  std::vector<std::string> names;
  std::string folder;
  // A folder that does not exist is no error; the reply is then a success with an empty list.
  if (script::FindScriptFolder(FScriptFolder, parts, folder)) {
    TFindFile finder;
    finder.SearchDirectory = folder;
    finder.Recurse = true;
    finder.OnFindFile = [&](TFindFile&, const std::string& Path, const TSearchRec& Rec) {
      // Cuts the walked folder off the front of the path. Walking "/Scripts", the file Job.lua in
      // "/Scripts/sub" gives "/sub" and is listed as "sub/Job"; walking "/Scripts/sub" itself
      // gives an empty rest and the name "Job".
      std::string sub = Path.size() > folder.size() ? Path.substr(folder.size()) : std::string();
      names.push_back(script::GetScriptName(sub, Rec.Name));
    };
    finder.Execute();  // a walk cut short lists what it found
  }
  // The order of a walk depends on the file system, so the names are put in byte order for a
  // stable list.
  std::sort(names.begin(), names.end());
  Reply.Success();
  Reply.Node("ScriptFolder", FScriptFolder);
  Reply.Node("FolderSeparator", "\\");
  TXmlElement records = Reply.Block("List").Add("Records");
  for (const std::string& name : names) records.AddEscaped("Script", name);
}

void TScriptSvcMod::CreateScriptSubFolders(const TRequestView& Request, TReplyWriter& Reply) {
  if (!AllowFileUpload) throw ELUASessionCtrlError("AllowFileUpload failed");
  const std::string path = Request.Raw("FolderPath");
  std::vector<std::string> parts = script::NameParts(path);
  // Lets a caller pass the path of a file it is about to store: "sub/new/Job.lua" makes only "sub"
  // and "new".
  if (Request.Option("omit_file_part") && !parts.empty()) parts.pop_back();
  kovel::NamedLockGuard lock(FScriptFileOPMutexHandle, kFileOpWaitMs);
  // An empty path is refused, but one made of separators alone has no parts and succeeds if the
  // script folder exists.
  if (path.empty() || !script::TryCreateDirectory(FScriptFolder, parts)) {
    Reply.Fail("");
    return;
  }
  Reply.Success();
}

// --- peers ---

TScriptSvcMod::TPeer TScriptSvcMod::ReadPeer(const TRequestView& Request, const char* Op,
                                             const char* DefaultEncoding) const {
  // Reads and checks what the three send commands have in common. The address, the allowed hosts
  // and the sender are checked in turn, and each failure throws, so a command goes on to open a
  // connection only with a peer that passed them all.
  TPeer peer;
  peer.Host = Request.Text("Host");
  std::string port = Request.Text("Port");
  if (peer.Host.empty() || port.empty()) throw ELUASessionCtrlError("parameter error");
  peer.Port = static_cast<int>(TRequestView::ParseInt(port, 1, 65535, "Port"));
  if (!FPeerHosts.Allows(peer.Host)) {
    Log(std::string(Op) + ":*WARNING* host not in AllowedPeerHosts, host = " + peer.Host);
    throw ELUASessionCtrlError("host not allowed, host = " + peer.Host);
  }
  if (!SenderPermitted(Request)) throw ELUASessionCtrlError("sender-host is not authorized");
  peer.Data = kovel::XmtReplaceXMLText(Request.Raw("Data"), false);
  peer.Encoding = Request.Attr("encode");
  // The fallback depends on the command: the TCP commands pass "utf8", the UDP command "sjis".
  if (peer.Encoding.empty()) peer.Encoding = DefaultEncoding;
  std::string bytes;
  script::EncodePeerText(peer.Data, peer.Encoding, bytes);
  return peer;
}

void TScriptSvcMod::SendTCPData(const TRequestView& Request, TReplyWriter& Reply) {
  TPeer peer = ReadPeer(Request, "SendTCPData", "utf8");
  const int wait = static_cast<int>(Request.Int("WaitForDisconnect", 0, 60000, 10));
  script::TMySocketStreamClient client(peer.Port, peer.Host);
  int rc = client.SendTCPData(peer.Data, peer.Encoding, Request.Option("trailing_cr"), Request.Option("trailing_lf"),
                              Request.Option("leading_len"), wait);
  // The log gets the result number and the host; the caller gets only the short text.
  if (rc != script::kSendDone) {
    Log("SendTCPData:*ERROR* result = " + std::to_string(rc) + ", host = " + peer.Host);
    throw ELUASessionCtrlError("SendTCPData fail");
  }
  Reply.Success();
}

void TScriptSvcMod::SendReceiveTCPData(const TRequestView& Request, TReplyWriter& Reply) {
  TPeer peer = ReadPeer(Request, "SendReceiveTCPData", "utf8");
  script::TMySocketStreamClient client(peer.Port, peer.Host);
  std::string answer;
  int rc = client.SendAndReceive(peer.Data, peer.Encoding, answer, Request.Option("trailing_cr"),
                                 Request.Option("trailing_lf"));
  // Whatever was received before a failure is not passed on, as the reply is written only after a
  // complete exchange.
  if (rc != script::kSendDone) {
    Log("SendReceiveTCPData:*ERROR* result = " + std::to_string(rc) + ", host = " + peer.Host);
    throw ELUASessionCtrlError("SendAndReceive fail");
  }
  Reply.Success();
  // The answer comes from the peer and may contain markup characters, so it is escaped to keep the
  // reply well formed.
  Reply.NodeEscaped("ReplyData", answer);
}

void TScriptSvcMod::SendUDPData(const TRequestView& Request, TReplyWriter& Reply) {
  TPeer peer = ReadPeer(Request, "SendUDPData", "sjis");
  std::string bytes;
  // The datagram function takes finished bytes, while the TCP client is given the text and the
  // encoding. Text that cannot be encoded ends the request before anything is sent.
  if (!script::EncodePeerText(peer.Data, peer.Encoding, bytes)) throw ELUASessionCtrlError("encode error");
  script::SendUDPDatagram(peer.Host, peer.Port, bytes);
  // UDP brings no receipt, so success does not mean that the peer got the datagram.
  Reply.Success();
}

}  // namespace castra
