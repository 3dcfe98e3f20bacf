// The TRANSFER queue store: the jobs of table transfer_queue in TRANSFER.IB
// and the ten commands that read and change them. Every value a request
// brings is a bound parameter; the SQL texts hold only constants and
// parameter names.

#include <algorithm>
#include <map>
#include <tuple>

#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/transfer/TransferSvcMod.h"
#include "Castra/user/UserStamps.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

using TJournalLock = kovel::NamedLockGuard;
constexpr long long kLockWaitMs = 1000;

// The most groups OptimizeTransferQueue compacts without no_limit.
constexpr std::size_t kOptimizeGroupLimit = 10000;

// The characters the queue's text columns hold.
constexpr TColumnWidth kUIDWidth{64}, kClassWidth{64}, kTargetUIDWidth{255}, kModeWidth{16}, kStatusWidth{16};

// The column order is a contract with ReadJobRow, which reads by index 0 to 7; the closing blank
// lets a where clause follow directly.
const char* const kColumns =
    "select recorduid, targetclass, targetuid, syncmode, requesttimestamp, transferstatus, "
    "retrycount, ordernumber from transfer_queue ";

TTransferJob ReadJobRow(platform::fb::TFbStatement& q) {
  TTransferJob j;
  j.UID = q.AsString(0);
  j.TargetClass = q.AsString(1);
  j.TargetUID = q.AsString(2);
  j.SyncMode = q.AsString(3);
  j.RequestTimeStamp = UserStampText(q.AsTimestamp(4));
  j.TransferStatus = q.AsString(5);
  j.RetryCount = std::to_string(q.AsInteger(6));
  j.OrderNumber = std::to_string(q.AsInteger(7));
  return j;
}

// The job's fields in their XML order.
void AddJobFields(TXmlElement Parent, const TTransferJob& j) {
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"UID", &j.UID}, {"TargetClass", &j.TargetClass},
        {"TargetUID", &j.TargetUID}, {"SyncMode", &j.SyncMode}, {"RequestTimeStamp", &j.RequestTimeStamp},
        {"TransferStatus", &j.TransferStatus}, {"RetryCount", &j.RetryCount}, {"OrderNumber", &j.OrderNumber}}) {
    Parent.Add(name, *value);
  }
}

// "where" conditions of a filter; every value is a parameter.
std::string FilterWhere(const TTransferJobFilter& F) {
  // Builds only the terms whose fields are set. A UID and the statuses READY and RETRY give "where
  // recorduid = :p_uid and transferstatus in (:p_status0, :p_status1) ". An empty filter gives a
  // single blank, which selects the whole table.
  std::vector<std::string> terms;
  if (!F.UID.empty()) terms.push_back("recorduid = :p_uid");
  if (!F.TargetClass.empty()) terms.push_back("targetclass = :p_class");
  if (!F.Statuses.empty()) {
    std::string in = "transferstatus in (";
    for (std::size_t i = 0; i < F.Statuses.size(); ++i) {
      in += (i ? ", :p_status" : ":p_status") + std::to_string(i);
    }
    terms.push_back(in + ")");
  }
  if (!F.RetryCountAtLeast.empty()) terms.push_back("retrycount >= :p_retry");
  std::string where;
  for (const auto& t : terms) where += (where.empty() ? "where " : " and ") + t;
  return where + " ";
}

// Must run after Prepare on a text from FilterWhere with the same filter: each test here mirrors a
// term there, and a parameter bound without its term, or the reverse, would not fit the statement.
void BindFilter(platform::fb::TFbStatement& q, const TTransferJobFilter& F) {
  if (!F.UID.empty()) q.SetString("p_uid", F.UID);
  if (!F.TargetClass.empty()) q.SetString("p_class", F.TargetClass);
  for (std::size_t i = 0; i < F.Statuses.size(); ++i) {
    q.SetString("p_status" + std::to_string(i), F.Statuses[i]);
  }
  if (!F.RetryCountAtLeast.empty()) {
    q.SetInt("p_retry", TRequestView::ParseInt(F.RetryCountAtLeast, INT32_MIN, INT32_MAX, "RetryCountGreaterThan"));
  }
}

// The statuses a request names: one value, or with or_list="yes" the items
// of a comma text.
std::vector<std::string> RequestStatuses(const TRequestView& Request) {
  const std::string text = Request.Raw("TransferStatus");
  if (text.empty()) return {};
  // Without or_list a comma is part of the status: "READY,RETRY" is then one value, and with
  // or_list="yes" it is two.
  if (Request.ElementAttr("TransferStatus", "or_list") != "yes") return {text};
  kovel::Lines items = kovel::XmtSplitCommaText(text);
  return {items.begin(), items.end()};
}

// The UsedDB of a DelayCommit or DelayRollback: the delayed write's ticket.
TPoolTicket WriteTicket(const TRequestView& Request) {
  try {
    return static_cast<TPoolTicket>(TRequestView::ParseInt(Request.Raw("UsedDB"), INT32_MIN, INT32_MAX));
  } catch (const std::exception&) {
    throw EJobAbort("Invalid session index");
  }
}

// Reads UID, class and statuses and checks their widths, so a value that is too long is stopped
// before a worker runs. The retry count is left out: SelectDocument adds it itself, and a delete
// never uses one.
TTransferJobFilter RequestFilter(const TRequestView& Request) {
  TTransferJobFilter f;
  f.UID = Request.Raw("UID");
  f.TargetClass = Request.Raw("TargetClass");
  f.Statuses = RequestStatuses(Request);
  CheckColumnWidth("UID", f.UID, kUIDWidth);
  CheckColumnWidth("TargetClass", f.TargetClass, kClassWidth);
  for (const std::string& status : f.Statuses) CheckColumnWidth("TransferStatus", status, kStatusWidth);
  return f;
}

}  // namespace

// Leaves the stamp and the two numbers out, as they are not stored as text; WriteJob parses them.
void CheckJobWidths(const TTransferJob& Job) {
  CheckColumnWidth("UID", Job.UID, kUIDWidth);
  CheckColumnWidth("TargetClass", Job.TargetClass, kClassWidth);
  CheckColumnWidth("TargetUID", Job.TargetUID, kTargetUIDWidth);
  CheckColumnWidth("SyncMode", Job.SyncMode, kModeWidth);
  CheckColumnWidth("TransferStatus", Job.TransferStatus, kStatusWidth);
}

TIBPSessionPool& TTransferSvcMod::Pool() {
  if (!MyDBSessions) throw EJobAbort("TRANSFER is not running");
  return *MyDBSessions;
}

// The queue's reads and writes run through here. Event tells them apart: null means a read, which
// asks for no write access and gets no journal entry and no commit here; otherwise it is the event
// written to the change journal. With Delay a write returns after Body without commit or journal
// entry, and the ticket returned is what DelayCommit or DelayRollback takes later. An exception
// from Body leaves before the commit.
TPoolTicket TTransferSvcMod::RunQueueWorker(const char* Name, const char* Event, bool Delay,
                                            const std::function<void(TIBPWorkerContext&)>& Body,
                                            const std::string& JobUID) {
  TIBPWorkerOptions opt;
  opt.Name = Name;
  opt.Module = "TRANSFER";
  opt.ReadWrite = Event != nullptr;
  opt.Delay = Delay && Event != nullptr;
  opt.LogRollback = true;
  // An empty JobUID names no record: inserts, bulk updates and a delete of the whole table have
  // none to give.
  if (Event != nullptr && !JobUID.empty()) opt.ConflictRecord = "recordUID = " + JobUID;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    Body(w);
    if (Event == nullptr || opt.Delay) return;
    // The journal event and the commit are seen together.
    TJournalLock lock(FChangeJournalMutexHandle, kLockWaitMs);
    // The commit comes first, under the lock, so a commit that raises leaves no event in the
    // journal.
    w.Session().FDBTransaction.Commit();
    WriteChangeJournal(Event);
  });
}

// ---- writers ----

// Replaces the job of Job.UID (or inserts it under a new uid) within the
// worker's transaction.
void TTransferSvcMod::WriteJob(TIBPWorkerContext& w, TTransferJob& Job, bool NoLog) {
  // An empty UID means a new job; the uid made here is written into the caller's Job, which is how
  // UpdateDocument can report it.
  if (Job.UID.empty()) {
    Job.UID = kovel::XmtNewUIDStr("JOB");
    if (!NoLog) Log("UpdateDocument:New UID = " + Job.UID);
  }
  auto q = w.Statement();
  q->Prepare("select requesttimestamp from transfer_queue where recorduid = :p_uid");
  q->SetString("p_uid", Job.UID);
  q->Execute();
  std::vector<std::string> stamps;
  while (q->Fetch()) stamps.push_back(UserStampText(q->AsTimestamp(0)));
  if (stamps.size() == 1 && !NoLog) {
    Log("IBFileUpdate: existing record found, uid = " + Job.UID + " OldRequestTimeStamp = " + stamps[0]);
  }
  auto d = w.Statement();
  // Delete and insert stand in for an update, so a uid already present is replaced and an unknown
  // one simply added.
  d->Prepare("delete from transfer_queue where recorduid = :p_uid");
  d->SetString("p_uid", Job.UID);
  d->Execute();
  const std::pair<const std::string*, const char*> required[] = {
      {&Job.TargetClass, "TargetClass is null"}, {&Job.SyncMode, "SyncMode is null"},
      {&Job.RequestTimeStamp, "RequestTimeStamp is null"}, {&Job.RetryCount, "RetryCount is null"},
      {&Job.OrderNumber, "OrderNumber is null"}};
  // These tests run after the delete, and a missing field raises before RunQueueWorker can commit,
  // so the delete is not committed either. TargetUID and TransferStatus may be empty.
  for (const auto& [value, text] : required) {
    if (value->empty()) throw EJobAbort(text);
  }
  auto ins = w.Statement();
  ins->Prepare(
      "insert into transfer_queue (recorduid, targetclass, targetuid, syncmode, requesttimestamp, "
      "transferstatus, retrycount, ordernumber) values (:p_uid, :p_class, :p_tuid, :p_mode, "
      ":p_stamp, :p_status, :p_retry, :p_order)");
  ins->SetString("p_uid", Job.UID);
  ins->SetString("p_class", Job.TargetClass);
  ins->SetString("p_tuid", Job.TargetUID);
  ins->SetString("p_mode", Job.SyncMode);
  ins->SetTimestamp("p_stamp", UserStampFromText(Job.RequestTimeStamp));
  ins->SetString("p_status", Job.TransferStatus);
  ins->SetInt("p_retry", TRequestView::ParseInt(Job.RetryCount, INT32_MIN, INT32_MAX, "RetryCount"));
  ins->SetInt("p_order", TRequestView::ParseInt(Job.OrderNumber, INT32_MIN, INT32_MAX, "OrderNumber"));
  // The insert is handed over with a test for whether the uid is present: it reruns the first
  // select, whose uid is still bound, and closes the cursor before it answers.
  InsertReplacedRecord(*ins, [&] {
    q->Execute();
    const bool found = q->Fetch();
    q->Close();
    return found;
  });
}

// Job.UID is read for the conflict record before WriteJob can fill it, so a job without a uid
// names none.
TPoolTicket TTransferSvcMod::UpdateJob(TTransferJob& Job, bool Delay, bool NoLog) {
  return RunQueueWorker(
      "IBFileUpdate", "UPDATE", Delay, [&](TIBPWorkerContext& w) { WriteJob(w, Job, NoLog); }, Job.UID);
}

// All jobs share one worker call and so one commit: if the third of five raises, the first two are
// not committed either. Each new uid lands in its element of Jobs.
TPoolTicket TTransferSvcMod::InsertJobs(std::vector<TTransferJob>& Jobs) {
  return RunQueueWorker("IBFileUpdate", "UPDATE", false, [&](TIBPWorkerContext& w) {
    for (TTransferJob& job : Jobs) WriteJob(w, job, false);
  });
}

// Gives NewStatus to waiting jobs whose retry count has reached the limit. The limit itself is
// included: with RetryCountAtLeast "3", jobs at 3 and 4 change and one at 2 does not. Both texts
// are checked before the worker runs.
TPoolTicket TTransferSvcMod::RetryOverRecordsUpdate(const std::string& NewStatus, const std::string& RetryCountAtLeast,
                                                    bool Delay) {
  if (NewStatus.empty() || RetryCountAtLeast.empty()) throw EJobAbort("parameter error");
  CheckColumnWidth("NewTransferStatus", NewStatus, kStatusWidth);
  const std::int64_t count = TRequestView::ParseInt(RetryCountAtLeast, INT32_MIN, INT32_MAX, "RetryCountGreaterThan");
  return RunQueueWorker("IBFileUpdate", "UPDATE", Delay, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(
        "update transfer_queue set transferstatus = :p_status "
        "where transferstatus in ('READY', 'RETRY') and retrycount >= :p_retry");
    q->SetString("p_status", NewStatus);
    q->SetInt("p_retry", count);
    q->Execute();
  });
}

// Puts ERROR jobs back to READY with a retry count of 0. An empty TargetClass means every class,
// so the class term and its parameter must appear or vanish together.
TPoolTicket TTransferSvcMod::ErrorRecordsReset(const std::string& TargetClass, bool Delay) {
  CheckColumnWidth("TargetClass", TargetClass, kClassWidth);
  return RunQueueWorker("IBFileUpdate", "UPDATE", Delay, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    std::string sql = "update transfer_queue set transferstatus = 'READY', retrycount = 0 "
                      "where transferstatus = 'ERROR'";
    if (!TargetClass.empty()) sql += " and targetclass = :p_class";
    q->Prepare(sql);
    if (!TargetClass.empty()) q->SetString("p_class", TargetClass);
    q->Execute();
  });
}

// Reduces the queue to one waiting job for each target in four steps: find the highest order
// number of each class and uid, delete the target's rows with another number, drop duplicates that
// share the highest one, then verify what is left. With orders 5, 8 and 9 for one target, 9 stays.
// All of it is one worker call, so an exception at any step keeps the deletes uncommitted.
TPoolTicket TTransferSvcMod::OptimizeTransferQueue(bool NoLimit, bool Delay) {
  return RunQueueWorker("IBFileUpdate", "UPDATE", Delay, [&](TIBPWorkerContext& w) {
    // The newest waiting job of each target.
    using TKey = std::pair<std::string, std::string>;
    std::map<TKey, std::int32_t> groups;
    auto g = w.Statement();
    g->Prepare(
        "select targetclass, targetuid, max(ordernumber) from transfer_queue "
        "where transferstatus in ('READY', 'RETRY') group by targetclass, targetuid");
    g->Execute();
    while (g->Fetch()) {
      groups[{g->AsString(0), g->AsString(1)}] = g->AsInteger(2);
      // Without no_limit, 10000 groups pass and the 10001st raises, before any delete has run.
      if (!NoLimit && groups.size() > kOptimizeGroupLimit) throw EJobAbort("too many jobs exists");
    }
    auto older = w.Statement();
    // There is no status term here: once a target has a waiting job, its rows with another order
    // number go whatever their status.
    older->Prepare(
        "delete from transfer_queue where targetclass = :p_class and targetuid = :p_tuid "
        "and ordernumber <> :p_order");
    auto same = w.Statement();
    // Nothing here relies on unique order numbers: a target can have several rows at the highest
    // one, and the descending uid order decides which is kept.
    same->Prepare(
        "select recorduid from transfer_queue where targetclass = :p_class and targetuid = :p_tuid "
        "and ordernumber = :p_order order by recorduid desc");
    auto drop = w.Statement();
    drop->Prepare("delete from transfer_queue where recorduid = :p_uid");
    std::map<std::string, std::tuple<std::string, std::string, std::int32_t>> kept;
    for (const auto& [key, order] : groups) {
      older->SetString("p_class", key.first);
      older->SetString("p_tuid", key.second);
      older->SetInt("p_order", order);
      older->Execute();
      same->SetString("p_class", key.first);
      same->SetString("p_tuid", key.second);
      same->SetInt("p_order", order);
      same->Execute();
      std::vector<std::string> uids;
      while (same->Fetch()) uids.push_back(same->AsString(0));
      same->Close();
      if (uids.empty()) continue;
      kept[uids.front()] = {key.first, key.second, order};
      // Starts at 1 because uids[0] is the one kept. With JOB_B and JOB_A at order 9, JOB_B comes
      // first and JOB_A is dropped.
      for (std::size_t i = 1; i < uids.size(); ++i) {
        drop->SetString("p_uid", uids[i]);
        drop->Execute();
      }
    }
    auto check = w.Statement();
    check->Prepare(
        "select recorduid, targetclass, targetuid, ordernumber from transfer_queue "
        "where transferstatus in ('READY', 'RETRY')");
    check->Execute();
    // Every waiting row left must be one recorded in kept, with the same class, uid and order
    // number; otherwise the run raises and nothing is committed.
    while (check->Fetch()) {
      auto it = kept.find(check->AsString(0));
      if (it == kept.end()) throw EJobAbort("uid not found");
      if (std::get<0>(it->second) != check->AsString(1)) throw EJobAbort("targetclass mismatch");
      if (std::get<1>(it->second) != check->AsString(2)) throw EJobAbort("targetuid mismatch");
      if (std::get<2>(it->second) != check->AsInteger(3)) throw EJobAbort("ordernumber mismatch");
    }
  });
}

// A filter with no field set would delete the whole table just as AllRecords does, so callers have
// to rule that out, as DeleteDocument does. With AllRecords the filter is ignored, its UID
// included.
TPoolTicket TTransferSvcMod::DeleteJobs(const TTransferJobFilter& Filter, bool AllRecords, bool Delay) {
  return RunQueueWorker("IBFileDelete", "DELETE", Delay, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    if (AllRecords) {
      q->Prepare("delete from transfer_queue");
    } else {
      TTransferJobFilter f = Filter;
      f.RetryCountAtLeast.clear();
      q->Prepare("delete from transfer_queue " + FilterWhere(f));
      BindFilter(*q, f);
    }
    q->Execute();
  }, AllRecords ? std::string() : Filter.UID);
}

// ---- readers ----

TPoolTicket TTransferSvcMod::SearchJobs(const TTransferJobFilter& Filter, int MaxList, bool SortByOrder,
                                        std::vector<TTransferJob>& Rows, bool& BreakList) {
  return RunQueueWorker("IBSearchFileIndex", nullptr, false, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    // Without SortByOrder the rows come in no defined order, so a cut list then holds an arbitrary
    // selection.
    q->Prepare(std::string(kColumns) + FilterWhere(Filter) + (SortByOrder ? "order by ordernumber" : ""));
    BindFilter(*q, Filter);
    q->Execute();
    while (q->Fetch()) {
      // Tested only once a further row has been fetched, so BreakList means that more exist. With
      // MaxList 50, 50 matches fill Rows and leave it alone, and the 51st sets it; with MaxList 0
      // the first match does.
      if (static_cast<int>(Rows.size()) >= MaxList) {
        BreakList = true;
        q->Close();
        break;
      }
      Rows.push_back(ReadJobRow(*q));
    }
  });
}

TPoolTicket TTransferSvcMod::GetJob(const std::string& UID, TTransferJob& Job) {
  if (UID.empty()) throw EJobAbort("UID parameter error");
  CheckColumnWidth("UID", UID, kUIDWidth);
  return RunQueueWorker("IBSearchFileIndex", nullptr, false, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(std::string(kColumns) + "where recorduid = :p_uid");
    q->SetString("p_uid", UID);
    q->Execute();
    int rows = 0;
    while (q->Fetch()) {
      Job = ReadJobRow(*q);
      ++rows;
    }
    if (rows != 1) throw EJobAbort("record not found or db-error");
  });
}

TPoolTicket TTransferSvcMod::ListClasses(std::vector<std::string>& Classes) {
  return RunQueueWorker("IBSearchFileIndex", nullptr, false, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare("select distinct targetclass from transfer_queue");
    q->Execute();
    while (q->Fetch()) Classes.push_back(q->AsString(0));
  });
}

// An empty table gives 0 through coalesce. An aggregate without group by returns exactly one row,
// so another count means the read itself went wrong.
TPoolTicket TTransferSvcMod::GetMaxOrderNumber(std::int64_t& Max) {
  return RunQueueWorker("IBCalcIndex", nullptr, false, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare("select coalesce(max(ordernumber), 0) from transfer_queue");
    q->Execute();
    int rows = 0;
    while (q->Fetch()) {
      Max = q->AsInt64(0);
      ++rows;
    }
    if (rows != 1) throw EJobAbort("record not found or db-error");
  });
}

// An empty TargetClass counts over all classes. A status no job has is absent from Counts, not
// listed with 0.
TPoolTicket TTransferSvcMod::StatusCounts(const std::string& TargetClass,
                                          std::vector<std::pair<std::string, std::int64_t>>& Counts) {
  CheckColumnWidth("TargetClass", TargetClass, kClassWidth);
  return RunQueueWorker("IBSelectStatusList", nullptr, false, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(std::string("select transferstatus, count(*) from transfer_queue ") +
               (TargetClass.empty() ? "" : "where targetclass = :p_class ") + "group by transferstatus");
    if (!TargetClass.empty()) q->SetString("p_class", TargetClass);
    q->Execute();
    while (q->Fetch()) Counts.push_back({q->AsString(0), q->AsInt64(1)});
  });
}

// ---- handlers ----

void TTransferSvcMod::UpdateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  // Only the exact word delay defers the commit; then UsedDB in the reply is the ticket for
  // IBDelayCommit or IBDelayRollback.
  const bool delay = Request.Attr("transaction") == "delay";
  const std::string command = Request.Command();
  try {
    TPoolTicket used = -1;
    if (command == "UpdateJob") {
      pugi::xml_node t = Request.Node("Document/Target");
      // pugixml gives an empty text for a missing child, even when Target itself is missing, so
      // absent fields reach WriteJob as empty: no UID makes a new job, and no SyncMode raises
      // there.
      TTransferJob job{t.child_value("UID"),          t.child_value("TargetClass"),
                       t.child_value("TargetUID"),    t.child_value("SyncMode"),
                       t.child_value("RequestTimeStamp"), t.child_value("TransferStatus"),
                       t.child_value("RetryCount"),   t.child_value("OrderNumber")};
      CheckJobWidths(job);
      used = UpdateJob(job, delay, Request.Option("no_log"));
      Reply.Success();
      Reply.Node("UsedDB", used);
      Reply.Node("UID", job.UID);
      return;
    }
    if (command == "RetryOverRecordsUpdate") {
      used = RetryOverRecordsUpdate(Request.Raw("NewTransferStatus"), Request.Raw("RetryCountGreaterThan"), delay);
    } else if (command == "OptimizeTransferQueue") {
      used = OptimizeTransferQueue(Request.Option("no_limit"), delay);
    } else {
      used = ErrorRecordsReset(Request.Raw("TargetClass"), delay);
    }
    Reply.Success();
    Reply.Node("UsedDB", used);
  } catch (const std::exception& e) {
    // This handler's failures carry no error code.
    if (IsRefusal(e)) throw EJobAbort::Refused(e.what(), "");
    throw EJobAbort(e.what(), "");
  }
}

void TTransferSvcMod::DeleteDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const bool all = Request.Option("all_records");
  TTransferJobFilter f = RequestFilter(Request);
  if (!all && f.UID.empty() && f.TargetClass.empty() && f.Statuses.empty()) {
    // Refused rather than emptying the table; not a failure worth a line.
    Reply.Fail("parameter error");
    return;
  }
  TPoolTicket used = DeleteJobs(f, all, Request.Attr("transaction") == "delay");
  Reply.Success();
  Reply.Node("UsedDB", used);
  if (!Request.Raw("UID").empty()) Reply.Node("UID", Request.Raw("UID"));
}

void TTransferSvcMod::SelectDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string command = Request.Command();
  if (command == "GetJob") {
    TTransferJob j;
    TPoolTicket used = GetJob(Request.Raw("UID"), j);
    Reply.Success();
    Reply.Node("UsedDB", used);
    AddJobFields(Reply.Block("Document").Add("Target"), j);
    return;
  }
  if (command == "ListAllClassesInJobQueue") {
    std::vector<std::string> classes;
    TPoolTicket used = ListClasses(classes);
    Reply.Success();
    Reply.Node("UsedDB", used);
    TXmlElement records = Reply.Block("List").Add("Records");
    for (const auto& c : classes) records.Add("TargetClass", c);
    return;
  }
  const std::string maxText = Request.Attr("maxlist");
  // Without maxlist the answer stops at 50 rows. An explicit 0 is allowed and tells only whether a
  // match exists, through BreakList.
  const int maxList = maxText.empty() ? 50 : static_cast<int>(TRequestView::ParseInt(maxText, 0, INT32_MAX, "maxlist"));
  TTransferJobFilter f = RequestFilter(Request);
  f.RetryCountAtLeast = Request.Raw("RetryCountGreaterThan");
  std::vector<TTransferJob> rows;
  bool breakList = false;
  TPoolTicket used = SearchJobs(f, maxList, Request.Option("sort_by_ordernumber"), rows, breakList);
  Reply.Success();
  Reply.Node("UsedDB", used);
  if (breakList) Reply.Node("BreakList", "True");
  TXmlElement records = Reply.Block("List").Add("Records");
  const bool uidOnly = Request.Option("uid_only");
  for (const auto& j : rows) {
    if (uidOnly) {
      records.Add("UID", j.UID);
      continue;
    }
    AddJobFields(records.Add("Item"), j);
  }
}

// Reports the highest order number in use, 0 for an empty queue; it reserves nothing, so two
// callers can get the same value.
void TTransferSvcMod::CalcDocument(const TRequestView&, TReplyWriter& Reply) {
  std::int64_t max = 0;
  TPoolTicket used = GetMaxOrderNumber(max);
  Reply.Success();
  Reply.Node("UsedDB", used);
  Reply.Node("ResultValue", max);
}

// Ends a write that was started with transaction="delay": UsedDB must be the ticket that write
// returned, as nothing else in the request names the transaction.
void TTransferSvcMod::IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  const TPoolTicket ticket = WriteTicket(Request);
  Pool().DelayCommit(ticket);
  Reply.Success();
  Reply.Node("UsedDB", ticket);
}

void TTransferSvcMod::IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply) {
  const TPoolTicket ticket = WriteTicket(Request);
  Pool().DelayRollback(ticket);
  Reply.Success();
  Reply.Node("UsedDB", ticket);
}

}  // namespace castra
