// USER: the user service. Every user is one XML document (the record file)
// in the day folder of the day it was created, below the user data folder,
// indexed by one row of the table users in the Firebird database USER.IB;
// the table groups holds the users' groups. Clients create, read, replace,
// delete, lock and unlock users, rewrite their groups, list and search the
// index, poll a change journal, copy a user to another server, and log a
// person in and out (which opens and closes a SESSION login session).
//
// Writes go through the pending file: the new document is written whole
// to "_<UID>.xml" before anything is committed, and once the database has
// committed the row the pending file is renamed over "<UID>.xml". A write
// marked transaction="delay" keeps its pooled session reserved with the
// transaction open; the server records what the write was (mode, UID,
// record folder) for that session (UserDelayedWrites.h), and DelayCommit
// or DelayRollback finish exactly that record, never a record the
// finishing request names.
//
// The module mutex (owner name + "UserDBFile", 1000 ms waits) orders the
// file steps, the commits of immediate writes with their journal line,
// the finishing of delayed writes and the change journal. No session is
// reserved while it is held.
//
// Everything that reads or writes one user's record takes that user's
// turn (one lock per user UID): GetUser (its row and file are one pair),
// the writers from their look-up to their file step, DelayCommit and
// DelayRollback, lock and unlock, the groups, a login or logout from its
// read of the document to its write (a login to the end of its session
// step), DuplicateUser's read of the user it sends, and the clean-up of a
// delayed write the pool's check rolled back. The turn, the session and
// the module mutex are taken in that order by one object, TUserGuard
// (UserGuard.h), and nowhere by hand. A turn is held for one attempt of a
// request: a write that meets another transaction's change of its record
// lets everything go before it tries again (Guarded), so a busy record
// keeps nobody waiting for the others' retries. A delayed write holds the
// turn only for its request; the row lock of its open transaction keeps
// other writers off until it is finished.
//
// A user's LastUpdate is the time of the last change of the user's
// settings: CreateUser and ReplaceUser set it (now, or their timestamp
// option), each replace to a stamp whose text differs from the stored one
// (UserStampAfter), so a LastUpdate read before a change is refused after
// it, even within the same second. A login or a logout writes only its
// own time (Login/LastLoginTimeStamp, Login/LastLogoutTimeStamp) into the
// document and the row, and leaves LastUpdate as it is; a replace keeps
// those two times as stored, so it never undoes a login's write either.
// Locks, unlocks and groups leave LastUpdate alone as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ServiceModule.h"
#include "Castra/user/UserSettings.h"
#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/data/NameLocks.h"
#include "Castra/user/UserDelayedWrites.h"
#include "Castra/user/UserGuard.h"
#include "Castra/user/UserStamps.h"
#include "kovel/ReportPacer.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TUserRecordFiles;

class TUserServiceMod : public TServiceModule {
 public:
  TUserServiceMod();
  ~TUserServiceMod() override;

  // Settings.DatabaseFile: the pool's whole connection string
  // ("localhost:" + file when started from the configuration);
  // Settings.DataFolder: the user data folder, made (one level) when
  // missing. Raises EIBPSessionCtrlError "Initialaization failed." when the
  // pool cannot open, EJobAbort "user-data folder error" when the folder
  // cannot be made.
  void Startup(const TUserSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TUserSettings::Section()}; }
  void Shutdown() override;

  // Today's day folder below the user data folder, made when missing.
  std::string GetDataFolder();

  // Hosts DuplicateUser may send a user to, besides the replication
  // destination; set from User/DuplicateHostList.
  std::vector<std::string> DuplicateHosts;
  std::string ReplicationDestination;
  // How long Shutdown waits for running handlers before it logs.
  int HandlerWaitMs = 30000;

  // The login name of a session, "" when it cannot be read.
  std::string GetLoginNameBySessionToken(const std::string& SessionToken);

 private:
  // --- handlers (the routing table's names) ---
  void CreateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void GetDocument(const TRequestView& Request, TReplyWriter& Reply);
  void SelectDocument(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DelayCommit(const TRequestView& Request, TReplyWriter& Reply);
  void DelayRollback(const TRequestView& Request, TReplyWriter& Reply);
  void LockDocument(const TRequestView& Request, TReplyWriter& Reply);
  void UnlockDocument(const TRequestView& Request, TReplyWriter& Reply);
  void CheckChangeJournal(const TRequestView& Request, TReplyWriter& Reply);
  void DuplicateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateUserGroup(const TRequestView& Request, TReplyWriter& Reply);
  void LoginUser(const TRequestView& Request, TReplyWriter& Reply);
  void LogoutUser(const TRequestView& Request, TReplyWriter& Reply);

  // --- workers; each returns the ticket of the reservation it used (the
  // reply's UsedDB) ---
  TPoolTicket IBGetFilePath(TUserGuard& Guard, const std::string& UID, std::string& DataFolder,
                            TUserStamp& DBLastUpdate);
  TPoolTicket IBFileCreate(TUserGuard& Guard, const TRequestView& Request, std::string& UsedDataFolder,
                           const std::string& UID, TUserStamp& DBLastUpdate, bool DelayTransaction);
  TPoolTicket IBFileUpdate(TUserGuard& Guard, const TRequestView& Request, std::string& UsedDataFolder,
                           const std::string& UID, const std::string& LastUpdate, const std::string& LockInfo,
                           TUserStamp& DBLastUpdate, bool DelayTransaction);
  TPoolTicket IBFileDelete(TUserGuard& Guard, std::string& UsedDataFolder, const std::string& UID,
                           const std::string& LastUpdate, const std::string& LockInfo,
                           bool DelayTransaction);
  TPoolTicket IBFileLock(TUserGuard& Guard, bool Unlock, bool Force, std::string& UsedDataFolder,
                         const std::string& UID, const std::string& LastUpdate, const std::string& LockInfo,
                         TUserStamp& DBLastUpdate);
  TPoolTicket IBFileUpdateDBOnly(TUserGuard& Guard, const TRequestView& Request, const std::string& UID,
                                 bool DelayTransaction);
  // A login's or a logout's time (Field: "LastLoginTimeStamp" or
  // "LastLogoutTimeStamp") written into the document and the row of UID,
  // and nothing else: LastUpdate stays. LastUpdate is the stamp the login
  // read with the document, so a record changed since, or locked, is
  // refused as a replace would refuse it.
  TPoolTicket IBFileLoginStamp(TUserGuard& Guard, const std::string& UID, const std::string& LastUpdate,
                               const char* Field, const std::string& Stamp);
  TPoolTicket IBSearchFileIndex(const TRequestView& Request, TXmlElement List, bool& BreakList);

  // --- shared steps ---
  // Request/UID of a command that reaches a record's files; "" once the
  // reply says "UID parameter error" (with EmptyCode) or "invalid UID,
  // recordUID = ..." (a UID the store never makes file names from).
  static std::string RecordUID(const TRequestView& Request, TReplyWriter& Reply,
                               const char* EmptyCode = ErrorCode::General);
  // Runs Attempt in a new guard of UID (UserGuard.h) until it meets no
  // write conflict of the record (RetryWriteConflicts): between attempts
  // the guard is let go. The first attempt waits kUserTurnWaitMs for the
  // turn, later ones no longer than the retries last.
  void Guarded(const std::string& UID, const std::function<void(TUserGuard&)>& Attempt);
  // A write's last step, in Guard's session. Body makes the changes in the
  // session's transaction. Then, under the module mutex, unless Delay: the
  // commit, the journal line (Word, UID) and Finish (the file step after
  // the commit). With Delay the transaction stays open and Change is
  // recorded under the reservation's ticket before the pool may time it
  // out.
  TPoolTicket RunWrite(TUserGuard& Guard, const char* Name, bool Delay, const std::string& Word,
                       const std::string& UID, const std::function<void(TIBPWorkerContext&)>& Body,
                       const std::function<void()>& Finish, const TUserDelayedChange& Change);
  // DelayCommit and DelayRollback (UserDelayFinish.cpp).
  void FinishDelayed(const TRequestView& Request, TReplyWriter& Reply, bool Commit);
  // The clean-up of a delayed write that will never be finished, in its
  // user's guard: its pending file goes, unless another write has put its
  // own there since. Raises when the guard cannot be had or the file not
  // removed.
  void CleanUpDelayed(const TUserDelayedChange& Change, long long TurnWaitMs);
  // A login's or a logout's steps from the read of the document: Guarded,
  // and a write that kept meeting another transaction's change of the
  // record ends as "ReplaceUser failed", logged by Handler (none: not
  // logged).
  void InLoginTurns(const std::string& UID, const char* Handler, const std::function<void(TUserGuard&)>& Attempt);
  // A login of a user whose document holds no password: logged as a
  // warning naming the user, at most one a second; the next such line, or
  // FlushOpenLogins, says how many were left out. FlushOpenLogins logs
  // those left out once a second has passed since the last line, or at
  // once when Final (the stop).
  void NoteOpenLogin(const std::string& LoginName);
  void FlushOpenLogins(bool Final);
  // The login's or logout's write of its time (IBFileLoginStamp). A write
  // conflict goes on as it is, for the next attempt; any other failure is
  // logged by Handler (when given) and raised as "ReplaceUser failed".
  void WriteLoginTime(TUserGuard& Guard, const std::string& UID, const std::string& LastUpdate,
                      const char* Field, const std::string& Stamp, const char* Handler);
  // The row of UID (datafolder, lastupdate, lockinfo) and the optimistic
  // checks of a replace, delete, lock or unlock.
  void LookupForWrite(TIBPWorkerContext& Worker, const std::string& UID,
                      const std::string& LastUpdate, const std::string& LockInfo, bool CheckLock,
                      std::string& Folder, TUserStamp& Stamp);
  // The record's files; raises when the UID or the folder is refused.
  TUserRecordFiles RecordFiles(const std::string& Folder, const std::string& UID) const;
  // The data file of a record, parsed; raises "datafile not found. file = "
  // when it is missing and a clear failure when it does not read. Mark,
  // when given, gets the mark of the file read.
  void LoadRecord(const TUserRecordFiles& Files, pugi::xml_document& Doc, kovel::TFileMark* Mark = nullptr) const;
  // Doc written whole as the record's pending file; a failure is logged
  // ("<Name>:*EXCEPTION* XML file save error") and raised on. Returns the
  // file's mark (TUserRecordFiles::PendingMark).
  kovel::TFileMark SavePending(const char* Name, const TUserRecordFiles& Files, const pugi::xml_document& Doc) const;
  // The file step after a replace's commit: the pending file over the data
  // file, which must still be Data, the one the document was made from. A
  // failure is logged and raised as "rename-copy file failed. file = ...",
  // saying that What is committed and where the document is.
  void PromoteReplaced(const char* Name, const TUserRecordFiles& Files, const kovel::TFileMark& Data,
                       const char* What) const;
  // A write's document is made from the record's data file as it stood
  // then (Change.Data); a person may edit that file by hand before the
  // write commits. The data file's path when it is no longer that file,
  // else none (always none for a write that made no document).
  std::optional<std::string> ChangedData(const TUserDelayedChange& Change) const;
  // The change journal's line (Word, UID), under Guard's module mutex.
  void WriteJournal(TUserGuard& Guard, const std::string& Word, const std::string& UID);
  // Drops the reply cache's GetUser entry of UID, after a write that did
  // not come as a request the cache's rules know.
  void ForgetCachedUser(const std::string& UID);
  bool DuplicatePermitted(const std::string& HostName) const;
  // Worker options; a writer names the record (UID) it changes, so a
  // lock conflict is tried again and then refused in the module's words.
  TIBPWorkerOptions Worker(const char* Name, bool ReadWrite = true, const std::string& UID = "") const;
  // What the module lends its guards.
  TUserGuard::TParts GuardParts() { return {FUserTurns, FDBFileMutexHandle}; }
  TIBPSessionPool& Pool();

  platform::NamedMutex FDBFileMutexHandle;
  std::string FDataFolderPrefix;
  std::string ChangeJournal;
  std::unique_ptr<TIBPSessionPool> MyDBSessions;
  // The users' turns, by user UID.
  TNameLocks FUserTurns{true};
  // The logins without a password, paced; the last one's login name.
  kovel::TReportPacer FOpenLogins{std::chrono::seconds(1)};
  std::mutex FOpenLoginLock;
  std::string FLastOpenLogin;
  // The delayed writes' records and the clean-up of those the pool's check
  // rolled back. Its thread runs CleanUpDelayed, which uses the turns, the
  // module mutex and the folders: declared after them, it ends first. The
  // pool's time-out check calls into it: the pool goes before it, in
  // Shutdown and in the destructor.
  TUserDelayedWrites FDelayedWrites{[this](const TUserDelayedChange& Change, long long TurnWaitMs) {
                                      CleanUpDelayed(Change, TurnWaitMs);
                                    },
                                    [this](const std::string& Line) { Log(Line); }};
};

}  // namespace castra
