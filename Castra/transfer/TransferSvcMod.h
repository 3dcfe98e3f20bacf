// TRANSFER: keeps a second server in step with this one.
//
// Every successful data-changing request of this server is turned by the
// dispatcher's post-command hook (TransferRequestAfterCmdExec) into a
// replication target -- class, uid, sync mode -- and kept in the job
// cache. A job run submits the cache into the persistent queue of
// TRANSFER.IB (table transfer_queue), compacts it, and copies every
// waiting target, oldest first, from the source server to the destination
// server with the public requests of the services that own the data
// (TransferDocument). Each outcome is recorded in the queue: COMPLETE,
// RETRY (tried again next run) or ERROR (a parameter error, or too many
// attempts).
//
// Runs happen on a worker thread of the module; the module's timer on the
// main loop only wakes it, so a slow destination never holds the server's
// other timers. A cache entry leaves the cache only once its queue row is
// committed, so a queue that cannot be written loses nothing; Shutdown
// aborts a run in flight (closing its connections), joins it, and submits
// the cache before the pool goes.
//
// The queue store (TransferQueueStore.cpp), the job cache and runner
// (this unit's .cpp) and the transfer of one target (TransferDocument.cpp)
// are members of the one module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ServiceModule.h"
#include "Castra/data/PoolTickets.h"
#include "Castra/transfer/TransferSettings.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TIBPSessionPool;
class TTransferLinks;
class TIBPWorkerContext;

// One replication target waiting in the job cache.
struct TTransferCacheEntry {
  std::string TargetClass, TargetUID, SyncMode, RequestTimeStamp;
  std::uint64_t Serial = 0;  // identifies the entry while it is being submitted
};

// One row of the queue, as texts (the XML form of a job).
struct TTransferJob {
  std::string UID, TargetClass, TargetUID, SyncMode, RequestTimeStamp, TransferStatus, RetryCount,
      OrderNumber;
};

// Refuses (EJobAbort::Refused, by the element's name) a text of Job that
// its queue column cannot hold: UID, TargetClass, TargetUID, SyncMode,
// TransferStatus.
void CheckJobWidths(const TTransferJob& Job);

// Which jobs a search or delete selects; empty fields select every job.
struct TTransferJobFilter {
  std::string UID, TargetClass;
  std::vector<std::string> Statuses;  // any of them
  std::string RetryCountAtLeast;
};

class TTransferSvcMod : public TServiceModule {
 public:
  TTransferSvcMod();
  ~TTransferSvcMod() override;

  // Settings.DatabaseFile is the pool's whole connection string
  // ("localhost:" + file when started from the configuration). The
  // replication hook is installed with AutoTransfer only.
  void Startup(const TTransferSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TTransferSettings::Section()}; }
  void Shutdown() override;

  // The dispatcher's post-command hook: queues a replication target for a
  // successful data-changing request. Never raises; false when queuing
  // failed (logged).
  bool TransferRequestAfterCmdExec(const pugi::xml_document& Request, const pugi::xml_document& Reply);

  // One tick of the job loop, on the calling thread (the worker calls it).
  void TransferJobMain();

  // How long a transfer waits for the destination's ALARM module to come
  // back ONLINE after its restart.
  int AlarmRestartWaitMs = 60000;

 private:
  // ---- handlers ----
  void ShowTransferStatus(const TRequestView& Request, TReplyWriter& Reply);
  void StartTransfer(const TRequestView& Request, TReplyWriter& Reply);
  void StopTransfer(const TRequestView& Request, TReplyWriter& Reply);
  void ClearJobCache(const TRequestView& Request, TReplyWriter& Reply);
  void RequestJobCache(const TRequestView& Request, TReplyWriter& Reply);
  void IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void SelectDocument(const TRequestView& Request, TReplyWriter& Reply);
  void CalcDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteDocument(const TRequestView& Request, TReplyWriter& Reply);
  void SubmitJobs(const TRequestView& Request, TReplyWriter& Reply);
  void TransferDocument(const TRequestView& Request, TReplyWriter& Reply);
  void CheckChangeJournal(const TRequestView& Request, TReplyWriter& Reply);

  // ---- queue store workers (TransferQueueStore.cpp); each returns the
  // ticket of the reservation it used (the reply's UsedDB) ----
  TPoolTicket UpdateJob(TTransferJob& Job, bool Delay, bool NoLog);
  // Writes every job in one transaction: all of them or none.
  TPoolTicket InsertJobs(std::vector<TTransferJob>& Jobs);
  void WriteJob(TIBPWorkerContext& w, TTransferJob& Job, bool NoLog);
  TPoolTicket RetryOverRecordsUpdate(const std::string& NewStatus, const std::string& RetryCountAtLeast, bool Delay);
  TPoolTicket OptimizeTransferQueue(bool NoLimit, bool Delay);
  TPoolTicket ErrorRecordsReset(const std::string& TargetClass, bool Delay);
  TPoolTicket DeleteJobs(const TTransferJobFilter& Filter, bool AllRecords, bool Delay);
  TPoolTicket SearchJobs(const TTransferJobFilter& Filter, int MaxList, bool SortByOrder,
                         std::vector<TTransferJob>& Rows, bool& BreakList);
  TPoolTicket GetJob(const std::string& UID, TTransferJob& Job);
  TPoolTicket ListClasses(std::vector<std::string>& Classes);
  TPoolTicket GetMaxOrderNumber(std::int64_t& Max);
  TPoolTicket StatusCounts(const std::string& TargetClass,
                           std::vector<std::pair<std::string, std::int64_t>>& Counts);
  // A read or write worker on the pool; Event ("UPDATE", "DELETE") is
  // written to the change journal with the commit of a write. A writer of
  // one job names its UID: a write that meets another of the same job is
  // tried again (IBPWorker.h).
  TPoolTicket RunQueueWorker(const char* Name, const char* Event, bool Delay,
                             const std::function<void(TIBPWorkerContext&)>& Body, const std::string& JobUID = "");
  TIBPSessionPool& Pool();

  // ---- job flags, cache, change journal ----
  void SetJobFlags(bool Start);
  void WriteChangeJournal(const std::string& Event);
  // Moves the cache into the queue in one transaction; entries leave the
  // cache only once their rows are committed. Raises when that fails, the
  // cache then being as it was (and whatever came meanwhile after it).
  void SubmitCache();
  std::size_t CacheSize();

  // ---- the job runner ----
  void WorkerLoop();
  void WakeWorker();
  void TellWorkerToStop();
  bool AbortRequested();
  // The run itself, between the flag changes of TransferJobMain.
  void RunJobs();

  // ---- transfer of one target (TransferDocument.cpp) ----
  void TransferTarget(const std::string& TargetClass, const std::string& TargetUID,
                      const std::string& SyncMode, const std::string& SourceHost,
                      const std::string& DestinationHost);
  // True when Host names this server (a request to it would loop back).
  bool IsThisServer(const std::string& Host) const;
  // Request to the server on Host, under the links' abort.
  kovel::TSubReply Ask(const std::string& Host, const kovel::TSubRequest& Request);
  void AlarmModuleRestart(const std::string& Host);

  TTransferSettings FSettings;
  int FPortNumber = 27101;  // ServiceMain/PortNumber, the links' port
  std::unique_ptr<TIBPSessionPool> MyDBSessions;
  std::unique_ptr<TTransferLinks> FLinks;

  platform::NamedMutex FJobFlagMutexHandle, FJobCacheMutexHandle, FChangeJournalMutexHandle;
  // Guarded by the job-flag mutex; atomic so that the runner may peek.
  std::atomic<bool> FJobRunningFlag{false}, FJobRunningSwitch{false}, FJobAbortFlag{false};
  // Guarded by the job-cache mutex.
  std::deque<TTransferCacheEntry> FJobCache;
  std::uint64_t FNextSerial = 1;
  // Guarded by the change-journal mutex.
  std::string ChangeJournal;
  // One submission at a time takes order numbers, so no two share one.
  std::mutex FSubmitMutex;

  // The worker thread and its wake-ups.
  std::thread FWorker;
  std::mutex FWakeMutex;
  std::condition_variable FWakeCv;
  bool FWakeUp = false;
  bool FStopWorker = false;
  std::atomic<bool> FShuttingDown{false};
};

}  // namespace castra
