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
// record folder) for that session, and DelayCommit or DelayRollback finish
// exactly that record, never a record the finishing request names.
//
// The module mutex (owner name + "UserDBFile", 1000 ms waits) orders the
// file steps, the commits of immediate writes with their journal line,
// the finishing of delayed writes and the change journal. No session is
// reserved while it is held.
//
// Everything that reads or writes one user's record takes that user's
// turn (one lock per user UID): GetUser (its row and file are one pair),
// the writers from their look-up to their file step, DelayCommit and
// DelayRollback, lock and unlock, the groups, and a login or logout from
// its read of the document to its write (a login to the end of its
// session step), DuplicateUser's read of the user it sends. The turn is
// taken before a session is reserved and before the module mutex; it is
// recursive, as a login's GetUser and ReplaceUser run nested on its own
// thread. So a login never writes back
// a document read before another write, each login reads what the one
// before it wrote, and the session limit counts every session that a
// login beside it opened. A delayed write holds the turn only for its
// request; the row lock of its open transaction keeps other writers off
// until it is finished.
//
// Each write gives the record a stamp whose text differs from the stored
// one (UserStampAfter), so a LastUpdate read before a write is refused
// after it, even within the same second.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
#include "Castra/user/UserStamps.h"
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

  // The module mutex ("WaitForSingleObject() failed", "... timeout",
  // "ReleaseMutex() failed").
  void EnterCriticalSession();
  void LeaveCriticalSession();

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
  // What a delayed write left open on a session: the kind of change and
  // the record it concerns, as the write recorded them.
  struct TDelayedChange {
    std::string Mode;    // "Create", "Update", "Delete", "DBOnly"
    std::string UID;
    std::string Folder;  // the record's day folder ("" for DBOnly)
    std::uint64_t Ticket = 0;  // the pool's ticket of the reservation that holds it
  };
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

  // --- workers; each returns the index of the session it used ---
  int IBGetFilePath(const std::string& UID, std::string& DataFolder, TUserStamp& DBLastUpdate);
  int IBFileCreate(const TRequestView& Request, std::string& UsedDataFolder, const std::string& UID,
                   TUserStamp& DBLastUpdate, bool DelayTransaction);
  int IBFileUpdate(const TRequestView& Request, std::string& UsedDataFolder, const std::string& UID,
                   const std::string& LastUpdate, const std::string& LockInfo,
                   TUserStamp& DBLastUpdate, bool DelayTransaction);
  int IBFileDelete(std::string& UsedDataFolder, const std::string& UID,
                   const std::string& LastUpdate, const std::string& LockInfo,
                   bool DelayTransaction);
  int IBFileLock(bool Unlock, bool Force, std::string& UsedDataFolder, const std::string& UID,
                 const std::string& LastUpdate, const std::string& LockInfo,
                 TUserStamp& DBLastUpdate);
  int IBFileUpdateDBOnly(const TRequestView& Request, const std::string& UID, bool DelayTransaction);
  int IBSearchFileIndex(const TRequestView& Request, TXmlElement List, bool& BreakList);

  // --- shared steps ---
  // Request/UID of a command that reaches a record's files; "" once the
  // reply says "UID parameter error" (with EmptyCode) or "invalid UID,
  // recordUID = ..." (a UID the store never makes file names from).
  static std::string RecordUID(const TRequestView& Request, TReplyWriter& Reply,
                               const char* EmptyCode = ErrorCode::General);
  // A write's last step. Body makes the changes in the session's
  // transaction. Then, unless Delay: under the module mutex the commit,
  // the journal line (Word, UID) and Finish (the file step after the
  // commit). With Delay the transaction stays open and Change is recorded
  // for the session.
  int RunWrite(const char* Name, bool Delay, const std::string& Word, const std::string& UID,
               const std::function<void(TIBPWorkerContext&)>& Body,
               const std::function<void()>& Finish, const TDelayedChange& Change);
  // DelayCommit and DelayRollback.
  void FinishDelayed(const TRequestView& Request, TReplyWriter& Reply, bool Commit);
  // The pool's time-out check rolled back the delayed write of reservation
  // Ticket on Session: its record and its pending file go.
  void ForgetTimedOut(int Session, std::uint64_t Ticket);
  // The row of UID (datafolder, lastupdate, lockinfo) and the optimistic
  // checks of a replace, delete, lock or unlock.
  void LookupForWrite(TIBPWorkerContext& Worker, const std::string& UID,
                      const std::string& LastUpdate, const std::string& LockInfo, bool CheckLock,
                      std::string& Folder, TUserStamp& Stamp);
  // The record's files; raises when the UID or the folder is refused.
  TUserRecordFiles RecordFiles(const std::string& Folder, const std::string& UID) const;
  // The data file of a record, parsed; raises "datafile not found. file = "
  // when it is missing and a clear failure when it does not read.
  void LoadRecord(const TUserRecordFiles& Files, pugi::xml_document& Doc) const;
  void WriteJournal(const std::string& Word, const std::string& UID);
  bool DuplicatePermitted(const std::string& HostName) const;
  // Worker options; a writer names the record (UID) it changes, so a
  // lock conflict is tried again and then refused in the module's words.
  TIBPWorkerOptions Worker(const char* Name, bool ReadWrite = true, const std::string& UID = "") const;
  // The turn of user UID for one scope (UserSvcMod.h, top); an empty UID
  // holds nothing.
  TNameLocks::Hold UserTurn(const std::string& UID);
  TIBPSessionPool& Pool();

  platform::NamedMutex FDBFileMutexHandle;
  std::string FDataFolderPrefix;
  std::string ChangeJournal;
  std::unique_ptr<TIBPSessionPool> MyDBSessions;
  // Delayed writes by session index; read and changed under the module
  // mutex (and FDelayedLock, for the memory).
  std::mutex FDelayedLock;
  std::map<int, TDelayedChange> FDelayed;
  // The users' turns, by user UID.
  TNameLocks FUserTurns{true};
};

}  // namespace castra
