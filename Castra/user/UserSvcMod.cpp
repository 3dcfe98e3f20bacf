// USER: handler table, life cycle, the module mutex, the day folder, the
// change journal, the reads, locks and groups, and the copy of a user to
// another server. The writers live in UserDocWriters.cpp, the finishing
// of delayed writes in UserDelayFinish.cpp (their records and clean-up in
// UserDelayedWrites.cpp), the list commands in UserSearch.cpp, login and
// logout in UserLogin.cpp.

#include "Castra/user/UserSvcMod.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Castra/core/AppConfig.h"
#include "Castra/data/ColumnWidth.h"
#include "Castra/user/UserDocument.h"
#include "Castra/user/UserRecordFiles.h"
#include "Castra/core/JobAbort.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// The shortest wait for the turn when a write is tried again.
constexpr long long kMinTurnRetryMs = 100;

std::string Lower(std::string Text) {
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char can hold for bytes above 127.
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

}  // namespace

// The keys are handler names, not the commands a client sends. SelectDocument, for one, serves all
// the list commands and tells them apart by Request.Command(), so a new list command needs a
// branch there and no new entry here.
TUserServiceMod::TUserServiceMod() : TServiceModule("USER") {
  RegisterHandlers<TUserServiceMod>({
      {"CreateDocument", &TUserServiceMod::CreateDocument},
      {"GetDocument", &TUserServiceMod::GetDocument},
      {"SelectDocument", &TUserServiceMod::SelectDocument},
      {"UpdateDocument", &TUserServiceMod::UpdateDocument},
      {"DeleteDocument", &TUserServiceMod::DeleteDocument},
      {"DelayCommit", &TUserServiceMod::DelayCommit},
      {"DelayRollback", &TUserServiceMod::DelayRollback},
      {"LockDocument", &TUserServiceMod::LockDocument},
      {"UnlockDocument", &TUserServiceMod::UnlockDocument},
      {"CheckChangeJournal", &TUserServiceMod::CheckChangeJournal},
      {"DuplicateDocument", &TUserServiceMod::DuplicateDocument},
      {"UpdateUserGroup", &TUserServiceMod::UpdateUserGroup},
      {"LoginUser", &TUserServiceMod::LoginUser},
      {"LogoutUser", &TUserServiceMod::LogoutUser},
  });
}

TUserServiceMod::~TUserServiceMod() {
  // As Shutdown does: the pool goes first, as its time-out check calls
  // into the delayed writes' records. The clean-up thread ends with
  // FDelayedWrites, before the turns and the mutex it uses.
  MyDBSessions.reset();
}

// ---- life cycle ----

void TUserServiceMod::StartupFromConfig(TModuleHost& Host) {
  // Must come before Startup, which asks Host() for the library path, the pool's loop and log, and
  // the timer that flushes the open logins.
  AttachHost(Host);
  // TRANSFER's section is above this module's layer: its key is read by name.
  ReplicationDestination = Host.Config().TextFor("Transfer", "DestinationHost");
  // The file is on this host's database server.
  TUserSettings settings = Host.Config().Section<TUserSettings>();
  // The prefix is added here and not in Startup, so a direct caller of Startup passes the whole
  // connection itself. A configured /data/USER.IB becomes localhost:/data/USER.IB.
  settings.DatabaseFile = "localhost:" + settings.DatabaseFile;
  Startup(settings, Host.OwnerName());
}

// Builds everything in a local pool first and hands it to MyDBSessions near the end. A failure on
// the way throws, and the local pool takes its connections with it; what was opened besides the
// pool, the module mutex, has to be closed by hand on each failure path after OpenModuleMutex.
void TUserServiceMod::Startup(const TUserSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  DuplicateHosts = kovel::XmtSplitCommaText(Settings.DuplicateHostList);
  const std::string& DBFile = Settings.DatabaseFile;
  const int MaxSessions = PoolSize("Class/User/SessionPool", Settings.SessionPool);
  const std::string& UsersDataFolder = Settings.DataFolder;
  const std::string LibraryName = Host() != nullptr ? Host()->IBLibraryPath() : "";
  FDataFolderPrefix = UsersDataFolder;
  // A start replaces the journal text, so a client that still holds one from an earlier run
  // normally sees a difference at its next check and knows to read again.
  ChangeJournal = UserStampText(UserStampNow()) + ",INIT,UNKNOWN";
  // The pool's time-out check runs on the host's main loop and its lines
  // go to the host's log; a module started on its own has neither.
  TMainLoop* loop = PoolLoopOf(Host());
  auto pool = std::make_unique<TIBPSessionPool>(MaxSessions, DBFile, OwnerName + "NVUserSvc",
                                                LibraryName, loop, PoolLogOf(Host()));
  pool->SetTransactionTimeOut(std::chrono::seconds(
      BoundedSetting("Class/User/DelayTimeOut", Settings.DelayTimeOut, 1, std::numeric_limits<int32_t>::max())));
  pool->OnTimedOut = [this](TPoolTicket Ticket) { FDelayedWrites.TimedOut(Ticket); };
  if (!pool->InitPool()) {
    Log("Startup: *ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EIBPSessionCtrlError(PoolStartFailure(pool->LastErrorMessage()));
  }
  OpenModuleMutex(FDBFileMutexHandle, "UserDBFile");
  std::error_code ec;
  if (!std::filesystem::is_directory(UsersDataFolder, ec)) {
    // EEXIST counts as success because another process may make the folder between the test and
    // this call. Only the last level is made: for /data/Users, /data must be there already.
    if (::mkdir(UsersDataFolder.c_str(), 0755) != 0 && errno != EEXIST) {
      Log("Startup:*ERROR* could not create folder. folder = " + UsersDataFolder);
      FDBFileMutexHandle.Close();
      throw EJobAbort("user-data folder error");
    }
  }
  try {
    // A module started again without a shutdown in between ends the
    // clean-ups of its last run first.
    FDelayedWrites.Start();
  } catch (const platform::EThreadRefused&) {
    FDBFileMutexHandle.Close();
    throw;  // told under the module's name (Start)
  }
  // From here on Pool() answers instead of throwing. The module goes online after this, so the
  // first request that is let in finds the pool in place.
  MyDBSessions = std::move(pool);
  // The logins without a password a flood left out are told once it has
  // ended.
  if (Host() != nullptr) AddModuleTimer(1000, [this] { FlushOpenLogins(false); });
  SetOnline(true);
  Log("USER startup...");
}

// The order matters. Requests stop first; then the pool goes, whose rollbacks may still leave
// clean-up work; then the clean-up thread is stopped; and the mutex that thread uses is closed
// last. Stop before the reset would leave that work undone, and Close before Stop would take the
// mutex from a running thread.
void TUserServiceMod::Shutdown() {
  // The pool goes only once no handler runs any more; a delayed write
  // still open is rolled back with its connection, and its pending file
  // goes with the clean-ups that wait.
  GoOffline(HandlerWaitMs);
  FlushOpenLogins(true);
  MyDBSessions.reset();
  FDelayedWrites.Stop();
  FDBFileMutexHandle.Close();
  Log("USER shutdown.");
}

// The pool is null before Startup has got through and after Shutdown, so a handler that runs then
// ends with this message instead of using a null pointer.
TIBPSessionPool& TUserServiceMod::Pool() {
  if (!MyDBSessions) throw EJobAbort("USER is not running");
  return *MyDBSessions;
}

// Gives the options for one piece of database work. A caller that writes passes the UID, so that a
// write conflict can be reported with the record it was about; reads leave it empty and name no
// record.
TIBPWorkerOptions TUserServiceMod::Worker(const char* Name, bool ReadWrite, const std::string& UID) const {
  TIBPWorkerOptions opt;
  opt.Name = Name;
  opt.Module = "USER";
  opt.ReadWrite = ReadWrite;
  opt.LogRollback = true;
  if (!UID.empty()) opt.ConflictRecord = "recordUID = " + UID;
  return opt;
}

// Runs Attempt while holding the user's turn, and runs it again under a new guard when it ends in
// a write conflict. Attempt may therefore run more than once: what it leaves in captured variables
// must be overwritten by the next run, and nothing should go into the reply before Guarded
// returns. Other exceptions, such as a first wait for the turn that fails, are not caught here.
void TUserServiceMod::Guarded(const std::string& UID, const std::function<void(TUserGuard&)>& Attempt) {
  std::exception_ptr conflict;  // the last attempt's
  RetryWriteConflicts([&](std::chrono::steady_clock::time_point Until) {
    std::optional<TUserGuard> guard;
    if (!conflict) {
      guard.emplace(GuardParts(), UID, kUserTurnWaitMs);
    } else {
      // A retry waits for the turn no longer than the retries last (and a
      // moment at least); one that does not get it ends as the conflict.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
      try {
        // With 700 ms left the wait is 700 ms; with 30 ms left, or with the end already passed and
        // the difference negative, it is 100 ms.
        guard.emplace(GuardParts(), UID, std::max<long long>(left.count(), kMinTurnRetryMs));
      } catch (const kovel::ENamedLockError&) {
        // The caller is told of the conflict that started the retries, not of the lock that this
        // last wait failed to get.
        std::rethrow_exception(conflict);
      }
    }
    try {
      Attempt(*guard);
    } catch (const EWriteConflict&) {
      // Kept outside the lambda so the next attempt knows it is a retry, and thrown on because
      // RetryWriteConflicts decides whether there is one.
      conflict = std::current_exception();
      throw;
    }
  });
}

// The counterpart of SetCacheable in GetDocument. A change of what the document says has to drop
// the kept reply, or a later GetUser could be answered with the old content.
void TUserServiceMod::ForgetCachedUser(const std::string& UID) {
  if (Host() != nullptr) Host()->DropCachedReply("USER", UID);
}

// Picks the folder by the local date, so the first call after midnight makes a new one: with the
// prefix /data/Users, 7 March 2024 gives /data/Users/20240307. Reads of a stored record do not
// come through here; they take the folder from the record's row, which may name an earlier day.
std::string TUserServiceMod::GetDataFolder() {
  TUserStamp today = UserStampNow();
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", today.Year, today.Month, today.Day);
  std::string folder = FDataFolderPrefix + "/" + day;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    // As in Startup, a folder that someone else has just made is no failure, and the prefix folder
    // itself must exist.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      Log("GetDataFolder:*ERROR* could not create DataFolder Folder = " + folder, 7);
      throw EJobAbort("could not create datafolder, folder = " + folder);
    }
    Log("GetDataFolder: New DataFolder created. Folder = " + folder, 7);
  }
  return folder;
}

// The journal is one text that each write replaces, such as "2024/03/07 14:05:09,LOCK,u17", not a
// list of changes. Several changes between two checks show up as a single difference. Call it
// after the commit, or clients would be sent to read a change that may still be rolled back.
void TUserServiceMod::WriteJournal(TUserGuard& Guard, const std::string& Word, const std::string& UID) {
  Guard.Lock();
  ChangeJournal = UserStampText(UserStampNow()) + "," + Word + "," + UID;
  Guard.Unlock();
}

TUserRecordFiles TUserServiceMod::RecordFiles(const std::string& Folder, const std::string& UID) const {
  return TUserRecordFiles(FDataFolderPrefix, Folder, UID);
}

// Tells whether the data file is still the one the delayed change knew, by comparing its mark now
// with the mark the change carries. Empty means no mark was carried or the file is the same;
// otherwise the result is the path of the file that differs.
std::optional<std::string> TUserServiceMod::ChangedData(const TUserDelayedChange& Change) const {
  if (!Change.Data) return std::nullopt;
  const TUserRecordFiles files = RecordFiles(Change.Folder, Change.UID);
  if (files.DataMark() == *Change.Data) return std::nullopt;
  return files.DataPath();
}

// Reads, parses and checks one data file, turning each kind of failure into an EJobAbort with its
// own text. The missing flag, set by ReadData, is what separates an absent file from one that is
// there but cannot be read.
void TUserServiceMod::LoadRecord(const TUserRecordFiles& Files, pugi::xml_document& Doc,
                                 kovel::TFileMark* Mark) const {
  std::string bytes;
  bool missing = false;
  try {
    bytes = Files.ReadData(&missing, Mark);
  } catch (const std::exception& e) {
    if (missing) throw EJobAbort("datafile not found. file = " + Files.DataPath());
    throw EJobAbort(std::string("datafile read error. ") + e.what());
  }
  try {
    kovel::LoadBytes(Doc, bytes);
  } catch (const std::exception& e) {
    throw EJobAbort("datafile load error. file = " + Files.DataPath() + ": " + e.what());
  }
  // Checked here so that callers can copy UserOfRecord(doc) into a reply or a request without
  // testing it again.
  if (!UserOfRecord(Doc)) {
    throw EJobAbort("datafile holds no User element. file = " + Files.DataPath());
  }
}

// ---- GetUser ----

TPoolTicket TUserServiceMod::IBGetFilePath(TUserGuard& Guard, const std::string& UID, std::string& DataFolder,
                                           TUserStamp& DBLastUpdate) {
  // Exactly one row must match: no row and two rows both end in the abort. The outputs are filled
  // while fetching, so they count only when the call returns normally.
  return Guard.Work(Pool(), Worker("IBGetFilePath", false), [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    PrepareRecordLookup(*q, UID, false);
    q->Execute();
    int rows = 0;
    while (q->Fetch()) {
      ++rows;
      DataFolder = q->AsString(0);
      DBLastUpdate = q->AsTimestamp(1);
    }
    if (rows != 1) throw EJobAbort("detafolder query error, recordUID = " + UID);
  });
}

// An empty result means the failure is already in the reply, so the caller must return at once.
// The UID's form is checked, and not just its length, because both callers go on to build file
// names from it. EmptyCode goes only with the failure for an empty UID.
std::string TUserServiceMod::RecordUID(const TRequestView& Request, TReplyWriter& Reply,
                                       const char* EmptyCode) {
  const std::string uid = Request.Raw("UID");
  if (uid.empty()) {
    Reply.Fail("UID parameter error", EmptyCode);
  } else if (!IsUserUID(uid)) {
    Reply.Fail("invalid UID, recordUID = " + uid);
  } else {
    return uid;
  }
  return "";
}

void TUserServiceMod::GetDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = RecordUID(Request, Reply);
  if (uid.empty()) return;
  std::string folder;
  TUserStamp stamp;
  pugi::xml_document doc;
  TPoolTicket used = -1;
  // The row's stamp and the file are read in one turn: no write of the
  // user commits its row and renames its file between the two reads.
  Guarded(uid, [&](TUserGuard& Guard) {
    used = IBGetFilePath(Guard, uid, folder, stamp);
    LoadRecord(RecordFiles(folder, uid), doc);
  });
  // The reply is filled only after Guarded has returned, so an attempt that had to be repeated
  // leaves no half-written nodes behind. LastUpdate is the row's stamp, the one that later writes
  // are compared with.
  Reply.Success();
  Reply.Node("UsedDB", used);
  Reply.Node("LastUpdate", UserStampText(stamp));
  Reply.Block("Document").Copy(UserOfRecord(doc));
  // The reply holds what the document said: the cache may keep it.
  Reply.SetCacheable(true);
}

// ---- lock and unlock ----

void TUserServiceMod::LookupForWrite(TIBPWorkerContext& w, const std::string& UID,
                                     const std::string& LastUpdate, const std::string& LockInfo,
                                     bool CheckLock, std::string& Folder, TUserStamp& Stamp) {
  // The row is read within the caller's own write transaction, so the checks below are made in the
  // same piece of work as the update that follows them.
  auto q = w.Statement();
  PrepareRecordLookup(*q, UID, true);
  q->Execute();
  int rows = 0;
  std::string lock;
  while (q->Fetch()) {
    ++rows;
    Folder = q->AsString(0);
    Stamp = q->AsTimestamp(1);
    lock = q->AsString(2);
  }
  if (rows != 1) throw EJobAbort("detafolder query error, recordUID = " + UID);
  // Compared as text, to the second. An empty LastUpdate skips the check, which lets a client
  // write without having read the record first.
  if (!LastUpdate.empty() && LastUpdate != UserStampText(Stamp)) {
    throw EJobAbort("timestamp mismatch error, recordUID = " + UID);
  }
  // A record with no lock passes with whatever LockInfo is given. One locked as "A" passes only
  // with "A"; an empty LockInfo fails like a wrong one.
  if (CheckLock && !lock.empty() && lock != LockInfo) {
    throw EJobAbort("lockinfo mismatch error, recordUID = " + UID);
  }
}

// Locking and unlocking are one update of lockinfo: the lock's text, or an empty text to unlock.
// Locking again with the same text succeeds. The row's lastupdate is left alone, so the stamp
// handed back through DBLastUpdate stays the current one and a client can use it for its next
// write.
TPoolTicket TUserServiceMod::IBFileLock(TUserGuard& Guard, bool Unlock, bool Force, std::string& UsedDataFolder,
                                        const std::string& UID, const std::string& LastUpdate,
                                        const std::string& LockInfo, TUserStamp& DBLastUpdate) {
  const char* name = Unlock ? "IBFileUnlock" : "IBFileLock";
  TPoolTicket used = Guard.Work(Pool(), Worker(name, true, UID), [&](TIBPWorkerContext& w) {
    // Only a forced unlock skips the lock check; Force has no effect when locking. The LastUpdate
    // check applies in every case.
    LookupForWrite(w, UID, LastUpdate, LockInfo, !(Unlock && Force), UsedDataFolder, DBLastUpdate);
    auto u = w.Statement();
    u->Prepare(std::vector<std::string>{"update users set lockinfo = :p_lockinfo ",
                                        " where recorduid = :p_uid "});
    u->SetString("p_lockinfo", Unlock ? std::string() : LockInfo);
    u->SetString("p_uid", UID);
    u->Execute();
  });
  // Committed: the journal follows.
  WriteJournal(Guard, Unlock ? "UNLOCK" : "LOCK", UID);
  return used;
}

void TUserServiceMod::LockDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = Request.Raw("UID");
  const std::string lockInfo = Request.Raw("LockInfo");
  if (uid.empty()) {
    Reply.Fail("UID parameter error");
    return;
  }
  // An empty lock text is how an unlocked record is stored, so storing one would report success
  // without locking anything.
  if (lockInfo.empty()) {
    Reply.Fail("LockInfo parameter error");
    return;
  }
  // The lengths are checked before the turn is taken, so a text the column cannot hold costs no
  // wait and no transaction.
  CheckColumnWidth("UID", uid, {MaxUserUIDLength});
  CheckColumnWidth("LockInfo", lockInfo, {kUserTextWidth});
  std::string folder;
  TUserStamp stamp;
  TPoolTicket used = -1;
  Guarded(uid, [&](TUserGuard& Guard) {
    used = IBFileLock(Guard, false, false, folder, uid, Request.Raw("LastUpdate"), lockInfo, stamp);
  });
  Reply.Success();
  Reply.Node("UsedDB", used);
  Reply.Node("LastUpdate", UserStampText(stamp));
  Reply.Node("UID", uid);
  Reply.Node("DataFolder", folder);
}

void TUserServiceMod::UnlockDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = Request.Raw("UID");
  if (uid.empty()) {
    Reply.Fail("UID parameter error");
    return;
  }
  CheckColumnWidth("UID", uid, {MaxUserUIDLength});
  std::string folder;
  TUserStamp stamp;
  TPoolTicket used = -1;
  Guarded(uid, [&](TUserGuard& Guard) {
    // LockInfo may be empty here, unlike in LockDocument: that works for a record that is not
    // locked, or together with the force option.
    used = IBFileLock(Guard, true, Request.Option("force"), folder, uid, Request.Raw("LastUpdate"),
                     Request.Raw("LockInfo"), stamp);
  });
  Reply.Success();
  Reply.Node("UsedDB", used);
  Reply.Node("LastUpdate", UserStampText(stamp));
  Reply.Node("UID", uid);
  Reply.Node("DataFolder", folder);
}

// ---- groups ----

TPoolTicket TUserServiceMod::IBFileUpdateDBOnly(TUserGuard& Guard, const TRequestView& Request, const std::string& UID,
                                                bool DelayTransaction) {
  // Replaces the user's whole set of groups: with A and B stored and B and C sent, both old rows
  // are deleted and B and C inserted. Delete and inserts are one piece of work, so a failing
  // insert does not leave the user without groups. A list with no names in it takes the user out
  // of every group.
  pugi::xml_node records = Request.Node("List/Records");
  return RunWrite(
      Guard, "IBFileUpdateGroup", DelayTransaction, "UPDATE", UID,
      [&](TIBPWorkerContext& w) {
        auto d = w.Statement();
        d->Prepare(std::vector<std::string>{"delete from groups ", " where useruid = :p_uid "});
        d->SetString("p_uid", UID);
        d->Execute();
        auto ins = w.Statement();
        ins->Prepare(std::vector<std::string>{"insert into groups (useruid, groupname ) ",
                                              " values ( :p_uid , :p_groupname ) "});
        for (pugi::xml_node c = records.first_child(); c; c = c.next_sibling()) {
          // Text and comments between the elements are passed over, and so are empty elements. The
          // element's name is not looked at, only its text.
          if (c.type() != pugi::node_element) continue;
          std::string group = c.text().get();
          if (group.empty()) continue;
          ins->SetString("p_uid", UID);
          ins->SetString("p_groupname", group);
          ins->Execute();
        }
      },
      nullptr, TUserDelayedChange{"DBOnly", UID, ""});
}

void TUserServiceMod::UpdateUserGroup(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = Request.Raw("UID");
  if (uid.empty()) {
    Reply.Fail("UID parameter error");
    return;
  }
  CheckColumnWidth("UID", uid, {MaxUserUIDLength});
  // All names are checked before the write starts, so one that is too long refuses the request
  // before a row is deleted.
  for (const std::string& group : Request.List("List/Records")) {
    CheckColumnWidth("Group", group, {kUserTextWidth});
  }
  TPoolTicket used = -1;
  Guarded(uid, [&](TUserGuard& Guard) {
    // With transaction="delay" the write is still open when the reply goes out. It ends with the
    // client's DelayCommit or DelayRollback, or when the pool's time-out rolls it back.
    used = IBFileUpdateDBOnly(Guard, Request, uid, Request.Attr("transaction") == "delay");
  });
  Reply.Success();
  Reply.Node("UsedDB", used);
  Reply.Node("Mode", "DBOnly");
  Reply.Node("UID", uid);
}

// ---- change journal ----

void TUserServiceMod::CheckChangeJournal(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string theirs = Request.Raw("ChangeJournal");
  std::string ours;
  try {
    // The journal is copied under the same lock that WriteJournal holds while replacing it, so it
    // cannot be read half changed. Comparing and replying come after the lock is released.
    TUserGuard guard(GuardParts(), "", 0);
    guard.Lock();
    ours = ChangeJournal;
    guard.Unlock();
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
  Reply.Success();
  Reply.Node("ChangeJournal", ours);
  // A plain comparison of texts, with no notion of older or newer. A client's first call, with an
  // empty ChangeJournal, gets True along with the text to send next time.
  Reply.Node("Changed", ours != theirs ? "True" : "False");
}

// ---- copy to another server ----

bool TUserServiceMod::DuplicatePermitted(const std::string& HostName) const {
  // Both sides are trimmed and lowered, so " HostB " matches "hostb". Names are not resolved: an
  // address or an alias of a permitted server has to be listed itself.
  const std::string host = Lower(kovel::XmtTrim(HostName));
  // Without this, an empty name would match a DestinationHost that is not set.
  if (host.empty()) return false;
  if (host == Lower(kovel::XmtTrim(ReplicationDestination))) return true;
  for (const std::string& h : DuplicateHosts) {
    if (host == Lower(kovel::XmtTrim(h))) return true;
  }
  return false;
}

void TUserServiceMod::DuplicateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string lastUpdate = Request.Raw("LastUpdate");
  const std::string hostName = Request.Raw("HostName");
  const std::string backup = Request.Raw("MessageBackup");
  const std::string uid = RecordUID(Request, Reply, "");
  if (uid.empty()) return;
  if (hostName.empty()) {
    Reply.Fail("HostName parameter error", "");
    return;
  }
  // A user's whole document, password form included, goes only to the
  // servers the configuration names for it.
  if (!DuplicatePermitted(hostName)) {
    throw EJobAbort("destination host is not permitted, host = " + hostName +
                        " (User/DuplicateHostList, Transfer/DestinationHost)");
  }
  std::string folder;
  TUserStamp stamp;
  pugi::xml_document doc;
  // The stamp and the document that go out are one pair, read in the
  // user's turn.
  Guarded(uid, [&](TUserGuard& Guard) {
    // The turn covers only the local reads and is given up before the other server is called, so a
    // slow connection does not hold up other work on this user.
    IBGetFilePath(Guard, uid, folder, stamp);
    TUserRecordFiles files = RecordFiles(folder, uid);
    if (!files.DataExists()) throw EJobAbort("datafile not found. file = " + files.DataPath());
    if (!lastUpdate.empty() && lastUpdate != UserStampText(stamp)) {
      throw EJobAbort("timestamp mismatch error, recordUID = " + uid);
    }
    LoadRecord(files, doc);
  });

  if (Host() == nullptr) throw EJobAbort("service is not running");
  // Asks the other server for its own copy first; its answer decides between replacing, creating
  // and sending nothing.
  kovel::TSubReply there = Host()->CallOn(hostName, kovel::TSubRequest("USER", "GetUser").Elem("UID", uid).Elem("MessageBackup", backup));
  // A server that cannot be reached must end here, because a failed GetUser otherwise leads to
  // CreateUser below.
  if (!there.Ok && there.ErrorText.find("could not open socket") != std::string::npos) {
    throw EJobAbort("could not connect to server. [" + hostName + "]");
  }
  const std::string stampText = UserStampText(stamp);
  kovel::TSubReply sent;
  bool anything = false;
  if (there.Ok) {
    const std::string theirStamp = there.Node("LastUpdate");
    // Only an older copy is replaced. With 10:00:05 here, a copy stamped 10:00:00 there is
    // replaced; one stamped 10:00:05 or later is left as it is, and the request still succeeds.
    if (CompareUserStamps(UserStampFromText(theirStamp), stamp) < 0) {
      anything = true;
      kovel::TSubRequest q("USER", "ReplaceUser");
      // LastUpdate carries the stamp just read from the other server, so a change made there in
      // the meantime can be noticed as a mismatch. The timestamp attribute carries this server's
      // stamp for the copy.
      q.Elem("UID", uid).Elem("LastUpdate", theirStamp).Elem("MessageBackup", backup).Attr("timestamp", stampText);
      q.Block("Document").append_copy(UserOfRecord(doc));
      sent = Host()->CallOn(hostName, q);
    }
  } else {
    anything = true;
    kovel::TSubRequest q("USER", "CreateUser");
    q.Elem("MessageBackup", backup).Attr("timestamp", stampText);
    q.Block("Document").append_copy(UserOfRecord(doc));
    sent = Host()->CallOn(hostName, q);
  }
  // When nothing was sent, sent is still in its initial state and says nothing about success, so
  // it is looked at only after a call. The other server's error text is passed on unchanged.
  if (anything && !sent.Ok) throw EJobAbort(sent.ErrorText);
  Reply.Success();
}

}  // namespace castra
