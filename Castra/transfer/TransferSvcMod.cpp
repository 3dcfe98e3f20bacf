/*
 * Queues changed records for transfer to another host and works through the queue on a thread of
 * its own. Targets enter a cache in memory, by request or from the post-command hook; SubmitCache
 * writes them to the job database, and RunJobs transfers them and stores each outcome. A timer
 * only wakes the worker, and a run begins only if a start was asked for. Named mutexes guard the
 * flags, the cache and the journal, and database work is done outside them. Startup opens pool and
 * mutexes before the thread starts; Shutdown joins the thread before closing them.
 */
#include "Castra/transfer/TransferSvcMod.h"

#include <chrono>
#include <ctime>

#include "Castra/core/AppConfig.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/transfer/TransferLinks.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

using TModuleLock = kovel::NamedLockGuard;
constexpr long long kLockWaitMs = 1000;
// The most waiting jobs one run takes.
constexpr int kRunJobLimit = 10000;

std::string Now() { return kovel::XmtDateTimeToStr(std::chrono::system_clock::now()); }

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

// Classes whose requests are never replicated.
bool ExcludedClass(const std::string& Class) {
  // TRANSFER has to stay in this list: the hook itself sends a TRANSFER request, and replicating
  // that one would set off the next without end. The comparison is exact, including case.
  static const char* const kExcluded[] = {"BASIC", "LAST",   "SESSION", "CSVIF", "DIRUVAZA",
                                          "SCRIPT", "MAIL", "XBEE",    "ZB",    "SERIAL",
                                          "MQTT",  "WEBPROXY", "TRANSFER"};
  for (const char* c : kExcluded) {
    if (Class == c) return true;
  }
  return false;
}

bool Contains(const std::string& Text, const char* Part) { return Text.find(Part) != std::string::npos; }

// The replication target of a request that changed data: its sync mode
// ("" when the request changes nothing replicated) and uid.
void HookTarget(const std::string& Class, const std::string& Command, const pugi::xml_document& Request,
                const pugi::xml_document& Reply, std::string& Mode, std::string& UID) {
  auto is = [&](std::initializer_list<const char*> Names) {
    for (const char* n : Names) {
      if (Command == n) return true;
    }
    return false;
  };
  const std::string replyUID = kovel::GetPathText(Reply, "Reply/UID");
  // Counter changes carry no uid, so the target names the class alone. The two Contains tests
  // accept any command with that text inside it, whatever comes before or after.
  if (Class == "COUNTER") {
    if (is({"GetCounterValue", "EraseCounterValue", "LoadRecords"}) || Contains(Command, "IncCounter") ||
        Contains(Command, "DecCounter")) {
      Mode = "UPDATE";
    }
  } else if (Class == "CONFIG") {
    if (is({"WriteConfig", "DeleteConfig"})) {
      Mode = Command == "WriteConfig" ? "UPDATE" : "DELETE";
      // The uid comes from the request here, while USER and CONVERT take it from the reply.
      UID = kovel::GetPathText(Request, "Request/ConfigIndex");
    }
  } else if (Class == "MASTERS") {
    if (is({"AddMasterItem", "ReloadMasters", "DeleteMasterItem"})) Mode = "UPDATE";
  } else if (Class == "USER") {
    if (is({"CreateUser", "ReplaceUser", "DeleteUser"})) {
      Mode = Command == "DeleteUser" ? "DELETE" : "UPDATE";
      UID = replyUID;
    }
  } else if (Class == "ALARM") {
    if (Command == "ReplaceAlarmDeviceList") Mode = "UPDATE";
  } else if (Class == "CONVERT") {
    if (is({"UpdatePostCode", "DeletePostCode"})) {
      Mode = Command == "DeletePostCode" ? "DELETE" : "UPDATE";
      UID = replyUID;
    }
  }
}

}  // namespace

TTransferSvcMod::TTransferSvcMod() : TServiceModule("TRANSFER") {
  // Quiet: the job commands answer their failures without a log line.
  RegisterHandlers<TTransferSvcMod>({
      {"ShowTransferStatus", &TTransferSvcMod::ShowTransferStatus, kQuiet},
      {"StartTransfer", &TTransferSvcMod::StartTransfer, kQuiet},
      {"StopTransfer", &TTransferSvcMod::StopTransfer, kQuiet},
      {"ClearJobCache", &TTransferSvcMod::ClearJobCache, kQuiet},
      {"RequestJobCache", &TTransferSvcMod::RequestJobCache, kQuiet},
      {"IBDelayCommit", &TTransferSvcMod::IBDelayCommit, kQuiet},
      {"IBDelayRollback", &TTransferSvcMod::IBDelayRollback, kQuiet},
      {"UpdateDocument", &TTransferSvcMod::UpdateDocument},
      {"SelectDocument", &TTransferSvcMod::SelectDocument},
      {"CalcDocument", &TTransferSvcMod::CalcDocument},
      {"DeleteDocument", &TTransferSvcMod::DeleteDocument},
      {"SubmitJobs", &TTransferSvcMod::SubmitJobs},
      {"TransferDocument", &TTransferSvcMod::TransferDocument},
      {"CheckChangeJournal", &TTransferSvcMod::CheckChangeJournal},
  });
}

// Destroying a thread that is still joinable would terminate the process, so the worker is stopped
// and joined even if Shutdown did not run.
TTransferSvcMod::~TTransferSvcMod() {
  TellWorkerToStop();
  if (FWorker.joinable()) FWorker.join();
}

void TTransferSvcMod::TellWorkerToStop() {
  {
    // The flag changes under the mutex that the worker's wait uses. Without it, the notification
    // could fall between the worker's test and its sleep, and the worker would sleep on.
    std::lock_guard<std::mutex> lock(FWakeMutex);
    FStopWorker = true;
  }
  FWakeCv.notify_all();
}

void TTransferSvcMod::StartupFromConfig(TModuleHost& Host) {
  // Startup reads port, library path, main loop and log from the host, so the host is attached
  // first.
  AttachHost(Host);
  // The file is on this host's database server.
  TTransferSettings settings = Host.Config().Section<TTransferSettings>();
  // A file /data/TRANSFER.IB becomes localhost:/data/TRANSFER.IB. Callers that go straight to
  // Startup pass a complete connection text themselves.
  settings.DatabaseFile = "localhost:" + settings.DatabaseFile;
  Startup(settings, Host.OwnerName());
}

void TTransferSvcMod::Startup(const TTransferSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  FSettings = Settings;
  // A module without a host uses this fixed port, and further down it gets neither timer nor hook.
  FPortNumber = Host() != nullptr ? Host()->Config().PortNumber : 27101;
  const int SessionCount = PoolSize("Class/Transfer/SessionPool", Settings.SessionPool);
  const std::string& DBFile = Settings.DatabaseFile;
  const std::string LibraryName = Host() != nullptr ? Host()->IBLibraryPath() : "";
  TMainLoop* loop = Host() != nullptr ? &Host()->MainLoop() : nullptr;
  TPoolLog log;
  if (TModuleHost* host = Host()) {
    log = [host](const std::string& Module, const std::string& Text) { host->Log(Module, Text); };
  }
  // The pool stays local until it has started, so a failed InitPool destroys it on the throw and
  // MyDBSessions is left untouched.
  auto pool = std::make_unique<TIBPSessionPool>(SessionCount, DBFile, OwnerName + "NVTransferSvc", LibraryName,
                                                loop, std::move(log));
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EIBPSessionCtrlError(PoolStartFailure(pool->LastErrorMessage()));
  }
  // A transaction held open with transaction="delay" stays open until its
  // DelayCommit or DelayRollback.
  Log("Startup: transaction timeout disabled.");
  pool->SetTimeOutTimerEnabled(false);
  OpenModuleMutex(FJobFlagMutexHandle, "NVJobFlagOP");
  OpenModuleMutex(FJobCacheMutexHandle, "NVJobCacheOP");
  OpenModuleMutex(FChangeJournalMutexHandle, "NVChgJournalOP");
  MyDBSessions = std::move(pool);
  FLinks = std::make_unique<TTransferLinks>(FPortNumber);
  {
    TModuleLock lock(FChangeJournalMutexHandle, kLockWaitMs);
    // The journal has three comma-separated fields: time, event and id. This first value gives
    // clients something to compare with before any event.
    ChangeJournal = Now() + ",INIT,UNKNOWN";
  }
  // Clears what an earlier start and shutdown left behind. The worker does not exist yet, so no
  // run can see these values half set.
  FJobCache.clear();
  FJobRunningFlag = FJobRunningSwitch = FJobAbortFlag = false;
  FShuttingDown = false;
  {
    std::lock_guard<std::mutex> lock(FWakeMutex);
    FStopWorker = false;
    FWakeUp = false;
  }
  try {
    // The thread comes after the pool, the mutexes and the links because a run uses all of them.
    FWorker = StartThread("the job thread", [this] { WorkerLoop(); });
  } catch (const platform::EThreadRefused&) {
    // Nothing stays open after a start that failed.
    FJobFlagMutexHandle.Close();
    FJobCacheMutexHandle.Close();
    FChangeJournalMutexHandle.Close();
    MyDBSessions.reset();
    FLinks.reset();
    throw;
  }
  if (Host() != nullptr) {
    // The setting is in seconds: 60 gives 60000, and zero or a negative value is raised to one
    // second. The timer callback only sets a flag, so a long run does not hold up the timer.
    AddModuleTimer(std::max(FSettings.JobExecTimerInterval, 1) * 1000, [this] { WakeWorker(); });
  }
  SetOnline(true);
  // Replication: with AutoTransfer, every request the server handles
  // passes this hook.
  if (Host() != nullptr && FSettings.AutoTransfer) {
    // The result is dropped on purpose of the flow: a change that could not be replicated is
    // logged, and the client's own request still succeeds.
    Host()->SetPostCommandHook([this](const pugi::xml_document& Request, pugi::xml_document& Reply) {
      if (Online()) TransferRequestAfterCmdExec(Request, Reply);
    });
  }
  Log("TRANSFER startup...");
}

void TTransferSvcMod::Shutdown() {
  // Set before the flag mutex is taken. TransferJobMain tests it under that mutex, so either the
  // new run sees the shutdown and returns, or the code below sees the running flag.
  FShuttingDown = true;
  bool wasRunning = false;
  try {
    TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
    wasRunning = FJobRunningFlag;
    if (wasRunning) {
      Log("TransferJobMain:*WARNING* transfer job is now running, abort request submitted.");
      FJobAbortFlag = true;
    }
  } catch (const std::exception& e) {
    Log(std::string("Shutdown:*EXCEPTION* ") + e.what());
    // The mutex could not be had, but the run must still hear of the stop. AbortRequested reads
    // the flag without the mutex, so setting it here is enough.
    FJobAbortFlag = true;
  }
  // A transfer in flight is ended now, not after the client's answer wait.
  if (FLinks) FLinks->Abort();
  TellWorkerToStop();
  if (wasRunning) {
    // These three seconds only decide which line is logged. The join further down waits for the
    // worker however long its run takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (FJobRunningFlag && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Log(FJobRunningFlag ? "TransferJobMain:*ERROR* transfer job is still running, forced stop."
                        : "TransferJobMain: transfer job was stopped, normal end.");
  }
  // The run uses the pool and the mutexes: it ends before they go.
  if (FWorker.joinable()) FWorker.join();
  // The hook holds a pointer to this module, so it is removed before the cache, the mutexes and
  // the pool go.
  if (Host() != nullptr) Host()->SetPostCommandHook({});
  GoOffline();
  // What the cache holds goes into the queue; only what cannot be written
  // is lost.
  if (MyDBSessions && CacheSize() > 0) {
    // This needs the pool and the cache mutex, which is why they are closed only afterwards. A
    // failure is logged and the shutdown goes on.
    try {
      SubmitCache();
    } catch (const std::exception& e) {
      Log(std::string("Shutdown:*ERROR* SubmitJobs failed, ") + e.what());
    }
  }
  // SubmitCache removes entries only after they are written, so what is still here after a failed
  // attempt is exactly what gets lost.
  if (std::size_t lost = CacheSize(); lost > 0) {
    Log("TransferJobMain:*WARNING* " + std::to_string(lost) + " cache entries will be lost.");
  }
  FJobCache.clear();
  FJobFlagMutexHandle.Close();
  FJobCacheMutexHandle.Close();
  FChangeJournalMutexHandle.Close();
  MyDBSessions.reset();
  FLinks.reset();
  Log("TRANSFER shutdown.");
}

// ---- job flags and change journal ----

void TTransferSvcMod::WriteChangeJournal(const std::string& Event) {
  TModuleLock lock(FChangeJournalMutexHandle, kLockWaitMs);
  // CheckChangeJournal compares the whole text. The newly made id at the end tells apart two
  // events of the same kind with the same time.
  ChangeJournal = Now() + "," + Event + "," + kovel::XmtNewPackedUIDStr("tmp");
}

// Start and stop are opposites: a start sets the switch and clears the abort flag, a stop does the
// reverse. After a stop with no run going, the abort flag stays set and holds back runs until the
// next start. The journal is written once the flag mutex is released, so the two are not held
// together.
void TTransferSvcMod::SetJobFlags(bool Start) {
  {
    TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
    FJobRunningSwitch = Start;
    FJobAbortFlag = !Start;
  }
  WriteChangeJournal("JOBFLAG");
}

void TTransferSvcMod::StartTransfer(const TRequestView&, TReplyWriter& Reply) {
  SetJobFlags(true);
  Reply.Success();
}

void TTransferSvcMod::StopTransfer(const TRequestView&, TReplyWriter& Reply) {
  SetJobFlags(false);
  Reply.Success();
}

void TTransferSvcMod::CheckChangeJournal(const TRequestView& Request, TReplyWriter& Reply) {
  std::string current;
  try {
    TModuleLock lock(FChangeJournalMutexHandle, kLockWaitMs);
    current = ChangeJournal;
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
  Reply.Success();
  Reply.Node("ChangeJournal", current);
  // The client sends back the text it got last time. Any difference, including a missing value on
  // its first call, answers True.
  Reply.Node("Changed", TrueFalse(current != Request.Raw("ChangeJournal")));
}

// ---- the job cache ----

std::size_t TTransferSvcMod::CacheSize() {
  TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
  return FJobCache.size();
}

// Returns false only when passing on the target failed. A request with nothing to replicate also
// gives true.
bool TTransferSvcMod::TransferRequestAfterCmdExec(const pugi::xml_document& Request,
                                                  const pugi::xml_document& Reply) {
  try {
    if (kovel::GetPathText(Reply, "Reply/Result") != "Success") return true;
    const std::string command = kovel::GetPathText(Request, "Request/Command");
    const std::string cls = kovel::GetPathText(Request, "Request/Class");
    if (ExcludedClass(cls)) return true;
    std::string mode, uid;
    HookTarget(cls, command, Request, Reply, mode, uid);
    if (mode.empty()) return true;
    // The target goes through the RequestJobCache command, so the cache that takes it can be on
    // another host. A successful WriteConfig with ConfigIndex 7 sends class CONFIG, uid 7 and mode
    // UPDATE, and asks for a start as well.
    kovel::TSubRequest r("TRANSFER", "RequestJobCache");
    r.Flag("start_transfer", true);
    pugi::xml_node target = r.Block("List").append_child("Records").append_child("Target");
    target.append_child("TargetClass").text().set(cls.c_str());
    if (!uid.empty()) target.append_child("TargetUID").text().set(uid.c_str());
    target.append_child("SyncMode").text().set(mode.c_str());
    if (Host() == nullptr) throw EJobAbort("RequestJobCache failed");
    if (!Host()->CallOn(FSettings.AutoTransferExecHost, r).Ok) throw EJobAbort("RequestJobCache failed");
  } catch (const std::exception& e) {
    Log(std::string("TransferRequestAfterCmdExec:*EXCEPTION* ") + e.what());
    return false;
  }
  return true;
}

void TTransferSvcMod::RequestJobCache(const TRequestView& Request, TReplyWriter& Reply) {
  const bool start = Request.Option("start_transfer");
  const std::string stamp = Now();
  // What the queue cannot hold is refused before anything is cached: a
  // cached entry that no submission can write would hold back every entry
  // after it.
  for (pugi::xml_node t : Request.Node("List/Records").children()) {
    if (t.type() != pugi::node_element) continue;
    CheckJobWidths({"", t.child_value("TargetClass"), t.child_value("TargetUID"), t.child_value("SyncMode")});
  }
  {
    // Held for the whole list, so the targets of one request stay together in the cache. A throw
    // inside the loop keeps those already added: with room for two, a list of five leaves two
    // cached, and the start flag is not set.
    TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
    for (pugi::xml_node t : Request.Node("List/Records").children()) {
      if (t.type() != pugi::node_element) continue;
      // The serial is handed out under the cache mutex and rises with each entry. SubmitCache
      // relies on it to recognise the entries it has copied.
      TTransferCacheEntry e{t.child_value("TargetClass"), t.child_value("TargetUID"), t.child_value("SyncMode"),
                            stamp, FNextSerial++};
      if (e.TargetClass.empty()) throw EJobAbort("target class is null");
      // The cache waits for the queue; it does not grow without bound while
      // the queue cannot be written.
      if (FJobCache.size() >= static_cast<std::size_t>(std::max(FSettings.JobCacheLimit, 1))) {
        const std::string text = "job cache is full, limit = " + std::to_string(FSettings.JobCacheLimit);
        Log("RequestJobCache:*WARNING* " + text + ", target dropped, class = " + e.TargetClass +
            " uid = " + e.TargetUID);
        throw EJobAbort(text);
      }
      if (e.SyncMode.empty()) e.SyncMode = "UPDATE";
      FJobCache.push_back(std::move(e));
    }
  }
  // Set after the cache mutex is released, and also when the list was empty; a run then works on
  // what the queue already holds.
  if (start) SetJobFlags(true);
  Reply.Success();
}

void TTransferSvcMod::ClearJobCache(const TRequestView&, TReplyWriter& Reply) {
  TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
  // Only the entries in memory go. Jobs already written to the queue stay there.
  FJobCache.clear();
  Reply.Success();
}

void TTransferSvcMod::SubmitCache() {
  // The worker and a SubmitJobs request can arrive together. This mutex keeps reading the highest
  // number and inserting after it in one piece, so two submissions do not hand out the same order
  // numbers.
  std::lock_guard<std::mutex> submitting(FSubmitMutex);
  std::vector<TTransferCacheEntry> entries;
  {
    TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
    // Works on a copy, so requests can go on filling the cache during the database work. If the
    // insert fails, the cache still has everything for the next attempt.
    entries.assign(FJobCache.begin(), FJobCache.end());
  }
  std::int64_t max = 0;
  GetMaxOrderNumber(max);
  if (entries.empty()) return;
  // The queue numbers the entries in cache order, after what it holds.
  std::vector<TTransferJob> jobs;
  jobs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TTransferCacheEntry& e = entries[i];
    // With 40 as the highest number in the queue, three entries get 41, 42 and 43. They start as
    // READY with no retries.
    jobs.push_back({"", e.TargetClass, e.TargetUID, e.SyncMode, e.RequestTimeStamp, "READY", "0",
                    std::to_string(max + static_cast<std::int64_t>(i) + 1)});
  }
  try {
    InsertJobs(jobs);
  } catch (const std::exception& ex) {
    throw EJobAbort(std::string("UpdateJob failed, ") + ex.what());
  }
  // Only the entries written leave the cache: those that came meanwhile
  // stay, and a ClearJobCache meanwhile has removed them already.
  TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
  // Counts how many entries at the front are still the copied ones. If serials 5, 6, 7 were
  // written and the cache holds 5, 6, 7, 8, then three go and 8 stays. If it was cleared and now
  // begins with 8, the first comparison fails and nothing is removed.
  std::size_t n = 0;
  while (n < FJobCache.size() && n < entries.size() && FJobCache[n].Serial == entries[n].Serial) ++n;
  FJobCache.erase(FJobCache.begin(), FJobCache.begin() + static_cast<std::ptrdiff_t>(n));
}

void TTransferSvcMod::SubmitJobs(const TRequestView&, TReplyWriter& Reply) {
  SubmitCache();
  Reply.Success();
}

void TTransferSvcMod::ShowTransferStatus(const TRequestView& Request, TReplyWriter& Reply) {
  const bool contents = Request.Option("cache_contents");
  const std::string maxText = Request.Attr("maxlist");
  const std::size_t maxList =
      maxText.empty() ? 50 : static_cast<std::size_t>(TRequestView::ParseInt(maxText, 0, INT32_MAX, "maxlist"));
  // The counts, the flags and the cache are read one after another, each under its own protection,
  // so the reply may mix slightly different moments.
  std::vector<std::pair<std::string, std::int64_t>> counts;
  const TPoolTicket used = StatusCounts(Request.Raw("TargetClass"), counts);
  bool running, runSwitch, abort;
  {
    TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
    running = FJobRunningFlag;
    runSwitch = FJobRunningSwitch;
    abort = FJobAbortFlag;
  }
  std::vector<TTransferCacheEntry> cache;
  {
    TModuleLock lock(FJobCacheMutexHandle, kLockWaitMs);
    cache.assign(FJobCache.begin(), FJobCache.end());
  }
  Reply.Success();
  Reply.Node("UsedDB", used);
  // With 80 entries and the default of 50, the reply lists 50 and sets BreakList, while
  // RequestJobCacheCount still says 80.
  if (contents && cache.size() > maxList) Reply.Node("BreakList", "True");
  TXmlElement doc = Reply.Block("Document");
  TXmlElement queue = doc.Add("TransferQueue");
  for (const auto& [status, n] : counts) {
    TXmlElement item = queue.Add("Item");
    item.Add("TransferStatus", status);
    item.Add("RecordCount", n);
  }
  TXmlElement flags = doc.Add("TransferStatusFlag");
  flags.Add("JobRunningFlag", TrueFalse(running));
  flags.Add("JobRunningSwitch", TrueFalse(runSwitch));
  flags.Add("JobAbortFlag", TrueFalse(abort));
  TXmlElement jobCache = doc.Add("JobCache");
  jobCache.Add("RequestJobCacheCount", static_cast<std::int64_t>(cache.size()));
  if (!contents) return;
  TXmlElement records = jobCache.Add("Records");
  for (std::size_t i = 0; i < cache.size() && i < maxList; ++i) {
    TXmlElement t = records.Add("Target");
    t.Add("TargetClass", cache[i].TargetClass);
    t.Add("TargetUID", cache[i].TargetUID);
    t.Add("SyncMode", cache[i].SyncMode);
    t.Add("RequestTimeStamp", cache[i].RequestTimeStamp);
  }
}

// ---- the job runner ----

void TTransferSvcMod::WakeWorker() {
  {
    std::lock_guard<std::mutex> lock(FWakeMutex);
    // A flag and not a counter: several wake-ups during one run lead to a single further pass.
    FWakeUp = true;
  }
  FWakeCv.notify_all();
}

void TTransferSvcMod::WorkerLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FWakeMutex);
      // The condition is tested before sleeping, so a wake-up that came during the last run is not
      // lost. A stop takes precedence over a waiting wake-up.
      FWakeCv.wait(lock, [this] { return FWakeUp || FStopWorker; });
      if (FStopWorker) return;
      FWakeUp = false;
    }
    // An exception that left the thread function would terminate the process. Caught here, it ends
    // one run and the worker waits for the next wake-up.
    try {
      TransferJobMain();
    } catch (const std::exception& e) {
      Log(std::string("TransferJobMain:*EXCEPTION* ") + e.what());
    }
  }
}

bool TTransferSvcMod::AbortRequested() { return FJobAbortFlag || FShuttingDown; }

void TTransferSvcMod::TransferJobMain() {
  {
    TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
    // No run starts once the module is stopping.
    if (FJobAbortFlag || FShuttingDown) return;
    if (FJobRunningFlag) {
      Log("TransferJobMain: transfer job already started.");
      return;
    }
    // Most of the work hangs on this switch: a timer wake-up without an earlier start ends here.
    if (!FJobRunningSwitch) return;
    Log("TransferJobMain: transfer job started. [ " + FSettings.SourceHost + " --> " + FSettings.DestinationHost +
        " ]");
    FJobRunningFlag = true;
    // The start is used up now, so one that arrives during the run sets the switch again and
    // brings another run at a later wake-up.
    FJobRunningSwitch = false;
    FJobAbortFlag = false;
    // Connections aborted by an earlier stop may be made again; a stop from
    // now on sees the running flag and aborts this run's.
    if (FLinks) FLinks->Reset();
  }
  // Whatever ends the run, the running flag does not stay set.
  struct TRunningGuard {
    TTransferSvcMod* Mod;
    ~TRunningGuard() {
      // RunJobs normally clears the flag itself, and then there is nothing to do. This covers
      // exceptions that leave it, such as a mutex that could not be taken.
      if (!Mod->FJobRunningFlag) return;
      try {
        TModuleLock lock(Mod->FJobFlagMutexHandle, kLockWaitMs);
        Mod->FJobRunningFlag = false;
      } catch (const std::exception&) {
        // A destructor must not throw, and a flag left set would make later runs report that a job
        // is already started. So it is cleared even without the mutex.
        Mod->FJobRunningFlag = false;
      }
    }
  } guard{this};
  WriteChangeJournal("JOBFLAG");
  RunJobs();
}

void TTransferSvcMod::RunJobs() {
  auto finish = [this] {
    {
      TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
      Log("TransferJobMain: transfer job completed.");
      FJobRunningFlag = false;
    }
    WriteChangeJournal("JOBFLAG");
  };
  // The preparatory steps; a failure ends the run after its line.
  auto step = [this](const char* FailLine, const std::function<void()>& Fn) {
    try {
      Fn();
      return true;
    } catch (const std::exception& e) {
      Log(std::string(FailLine) + e.what());
      return false;
    }
  };
  std::vector<TTransferJob> waiting;
  bool breakList = false;
  bool ready =
      step("TransferJobMain:*ERROR* DeleteJob failed, ",
           [&] {
             // Finished jobs are removed at the start of the next run, so until then they remain
             // in the queue and in its counts.
             DeleteJobs({"", "", {"COMPLETE"}, ""}, false, false);
             Log("TransferJobMain: removed completed jobs.");
           }) &&
      step("TransferJobMain:*ERROR* SubmitJobs failed, ",
           [&] {
             try {
               SubmitCache();
             } catch (const std::exception& e) {
               Log(std::string("SubmitJobs:*EXCEPTION* ") + e.what());
               // Thrown on so that the step fails and the run ends before the queue is searched.
               throw;
             }
             Log("TransferJobMain: submit new jobs.");
           }) &&
      step("TransferJobMain:*ERROR* OptimizeTransferQueue failed, ",
           [&] {
             Log("TransferJobMain: optimizing job queue...");
             // Comes after the submission so that the new jobs are in the queue when it is
             // optimized.
             OptimizeTransferQueue(true, false);
             Log("TransferJobMain: optimizing completed.");
           }) &&
      step("TransferJobMain:*ERROR* SearchJob failed, ",
           [&] { SearchJobs({"", "", {"READY", "RETRY"}, ""}, kRunJobLimit, true, waiting, breakList); });
  if (!ready) {
    finish();
    return;
  }
  if (breakList) {
    Log("TransferJobMain:*WARNING* some excess jobs were omitted. limit = " + std::to_string(kRunJobLimit));
  }
  for (const TTransferJob& listed : waiting) {
    // Tested before each job. The jobs not reached keep their status in the queue, so a later run
    // can find them again.
    if (AbortRequested()) {
      WriteChangeJournal("JOBFLAG");
      TModuleLock lock(FJobFlagMutexHandle, kLockWaitMs);
      Log("TransferJobMain:*WARNING* Abort flag found, current transfer job was stopped.");
      FJobRunningFlag = false;
      FJobAbortFlag = false;
      return;
    }
    TTransferJob job;
    try {
      // The list was read before the first transfer and may be old by now, so the job is read
      // again. If that fails, the job is skipped without a change to its status or retry count.
      GetJob(listed.UID, job);
    } catch (const std::exception&) {
      Log("TransferJobMain:*ERROR* GetJob failed, uid = " + listed.UID);
      continue;
    }
    const std::string tail = "class = " + job.TargetClass + " uid = " + job.TargetUID + " job = " + job.UID;
    std::string status;
    try {
      TransferTarget(job.TargetClass, job.TargetUID, job.SyncMode, FSettings.SourceHost, FSettings.DestinationHost);
      Log("TransferJobMain: transfer success, " + tail);
      status = "COMPLETE";
    } catch (const std::exception& e) {
      Log(std::string("TransferDocument:*EXCEPTION* ") + e.what());
      // The message text decides. A parameter error gives ERROR, which the search for READY and
      // RETRY no longer finds; other failures give RETRY and come up again in a later run.
      const bool parameterError = Contains(e.what(), "parameter error");
      Log(std::string("TransferJobMain: transfer failed (") + (parameterError ? "abort" : "retry") + "), " + tail);
      status = parameterError ? "ERROR" : "RETRY";
    }
    std::int64_t retries = 0;
    try {
      // A count that cannot be read is taken as 0. The upper bound leaves room for the 1 added
      // below, so the stored number still fits 32 bits.
      retries = TRequestView::ParseInt(job.RetryCount, INT32_MIN, INT32_MAX - 1);
    } catch (const std::exception&) {
    }
    job.TransferStatus = status;
    // Successful attempts count too: a job that succeeds the first time goes from 0 to 1.
    job.RetryCount = std::to_string(retries + 1);
    try {
      UpdateJob(job, false, true);
    } catch (const std::exception&) {
      // The outcome is not stored, so the job may keep its old status and be transferred again by
      // a later run.
      Log("TransferJobMain:*ERROR* UpdateJob failed, " + tail);
    }
  }
  try {
    // Runs after the loop so that it works on the counts just stored. An aborted run returns
    // earlier and leaves this to the next complete one.
    RetryOverRecordsUpdate("ERROR", std::to_string(FSettings.RetryOverCount), false);
    Log("TransferJobMain: retry-over records selected.");
  } catch (const std::exception& e) {
    Log(std::string("TransferJobMain:*ERROR* RetryOverRecordsUpdate failed, ") + e.what());
  }
  finish();
}

}  // namespace castra
