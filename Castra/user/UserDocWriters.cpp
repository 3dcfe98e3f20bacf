// USER: the three writers of the user store (create, replace, delete) and
// their handlers, and the write of a login's or a logout's time.
//
// A write runs in one pooled session. The new document goes whole into
// the pending file before the database commits; after the commit the
// journal names the change and the pending file is renamed over the data
// file (or, for a delete, the data file is removed). The file step after
// a commit cannot be undone with the transaction: when it fails, the reply
// says that the change is committed and which file holds what, and the
// failure is logged, so the index and the documents never disagree in
// silence.
//
// A login name is the user's own: a create or replace that gives a user
// the login name of another is refused by name before anything is
// written, and the unique index of login names answers the same when two
// writes race past that check.

#include <optional>

#include "Castra/user/UserDocument.h"
#include "Castra/user/UserRecordFiles.h"
#include "Castra/core/JobAbort.h"
#include "Castra/user/UserSvcMod.h"
#include "kovel/Identifiers.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "platform/firebird/FbError.h"

namespace castra {

namespace {

// The time stamp of a write: the timestamp option, or now.
TUserStamp WriteStamp(const TRequestView& Request) {
  const std::string option = Request.Attr("timestamp");
  return option.empty() ? UserStampNow() : UserStampFromText(option);
}

// The refusal of a login name another user has.
EJobAbort LoginNameTaken(const std::string& LoginName) {
  return EJobAbort::Refused("LoginName is already used by another user, LoginName = " + LoginName);
}

// Refuses LoginName when a user other than UID has it (LoginNameUsed).
// Another user's open write that gives a user the same name is met as a
// conflict of that name.
void CheckLoginNameFree(TIBPWorkerContext& w, const std::string& UID, const std::string& LoginName) {
  bool used;
  try {
    used = LoginNameUsed(*w.Statement(), UID, LoginName);
  } catch (const platform::fb::EFbError& e) {
    if (e.IsLockConflict()) throw ERecordConflict("LoginName = " + LoginName);
    throw;
  }
  if (used) throw LoginNameTaken(LoginName);
}

// The index update of Row; a login name the unique index finds taken (a
// write of another user that passed CheckLoginNameFree beside this one)
// is refused as the check refuses it.
void RunIndexUpdate(TIBPWorkerContext& w, const TUserIndexRow& Row, bool Create, const std::string& Folder,
                    const std::string& UID) {
  try {
    RunUserIndexUpdate(*w.Statement(), Row, Create, Folder, UID);
  } catch (const platform::fb::EFbError& e) {
    if (e.IsDuplicateKey()) throw LoginNameTaken(Row.LoginName);
    throw;
  }
}

// A record's document with the request's User in it, its header set and
// the history item of LogText appended; checked for what Shift_JIS can
// store.
void CompleteRecord(pugi::xml_document& Doc, const TUserStamp& Stamp, const std::string& UID,
                    const std::string& LogText) {
  SetUserRecordHeader(Doc, UserStampText(Stamp), UID);
  // The history item carries the time of the request, not the record's
  // time stamp (which the timestamp option may set).
  if (!LogText.empty()) AppendUserHistory(UserOfRecord(Doc), UserStampText(UserStampNow()), LogText);
  CheckShiftJisStorable(Doc.document_element());
}

// The reply of a write: UsedDB, LastUpdate (but for a delete), Mode, UID
// and DataFolder, the values a delayed write is finished with.
void ChangeReply(TReplyWriter& Reply, TPoolTicket Used, const TUserStamp* Stamp, const char* Mode,
                 const std::string& UID, const std::string& Folder) {
  Reply.Success();
  Reply.Node("UsedDB", Used);
  if (Stamp != nullptr) Reply.Node("LastUpdate", UserStampText(*Stamp));
  Reply.Node("Mode", Mode);
  Reply.Node("UID", UID);
  Reply.Node("DataFolder", Folder);
}

}  // namespace

TPoolTicket TUserServiceMod::RunWrite(TUserGuard& Guard, const char* Name, bool Delay, const std::string& Word,
                                      const std::string& UID,
                                      const std::function<void(TIBPWorkerContext&)>& Body,
                                      const std::function<void()>& Finish, const TUserDelayedChange& Change) {
  TIBPWorkerOptions opt = Worker(Name, true, UID);
  opt.Delay = Delay;
  // The ticket of the delayed change recorded; 0: none.
  TPoolTicket recorded = 0;
  try {
    // The mutex is held from the end of the statements until the write is
    // committed and its files finished -- or, delayed, until the change
    // is recorded, so that a DelayCommit never meets a delayed write
    // without its record -- and a failure rolls back while it is held
    // (the guard lets it go once the session is back in the pool).
    return Guard.Work(Pool(), opt, [&](TIBPWorkerContext& w) {
      Body(w);
      Guard.Lock();
      if (Delay) {
        // Recorded while the session is still this request's: the pool's
        // time-out check may roll it back as soon as it is handed over,
        // and its clean-up must find the record under this ticket.
        TUserDelayedChange held = Change;
        held.Ticket = Pool().Ticket(w.Index());
        FDelayedWrites.Record(held);
        recorded = held.Ticket;
        return;
      }
      if (w.Session().FAborted) {
        Pool().Log("USER", std::string(Name) + ": transaction had been terminated by TimeoutChecker.");
        throw EIBPSessionCtrlError("Timeout flag found");
      }
      // A data file edited by hand since the document was made from it is
      // not written over: the write is rolled back.
      if (std::optional<std::string> changed = ChangedData(Change)) {
        throw EJobAbort("datafile was changed on disk during the write, nothing is changed and the file is kept as "
                        "it is. file = " +
                        *changed);
      }
      w.Session().FDBTransaction.Commit();
      // The reply cache's copy of the user goes while the turn is still
      // this write's: a login or logout that takes the turn next reads the
      // user it wrote, never a GetUser stored before the commit (the
      // dispatcher's own drop after the request comes only once the turn
      // is let go).
      ForgetCachedUser(UID);
      ChangeJournal = UserStampText(UserStampNow()) + "," + Word + "," + UID;
      if (Finish) Finish();
    });
  } catch (...) {
    // The worker rolled the write back after it was recorded.
    if (recorded != 0) FDelayedWrites.Take(recorded);
    throw;
  }
}

kovel::TFileMark TUserServiceMod::SavePending(const char* Name, const TUserRecordFiles& Files,
                                              const pugi::xml_document& Doc) const {
  try {
    Files.WritePending(kovel::SaveFileBytes(Doc));
  } catch (const std::exception&) {
    Log(std::string(Name) + ":*EXCEPTION* XML file save error");
    throw;
  }
  return Files.PendingMark();
}

void TUserServiceMod::PromoteReplaced(const char* Name, const TUserRecordFiles& Files, const kovel::TFileMark& Data,
                                      const char* What) const {
  try {
    Files.PromotePending(&Data);
  } catch (const std::exception& e) {
    Log(std::string(Name) + ":*ERROR* committed, but " + e.what());
    throw EJobAbort("rename-copy file failed. file = " + Files.DataPath() + " (" + What +
                    " is committed in the index; the new document is in " + Files.PendingPath() + ")");
  }
}

// ---- create ----

TPoolTicket TUserServiceMod::IBFileCreate(TUserGuard& Guard, const TRequestView& Request, std::string& UsedDataFolder,
                                          const std::string& UID, TUserStamp& DBLastUpdate,
                                          bool DelayTransaction) {
  const TUserStamp stamp = WriteStamp(Request);
  const std::string logText = Request.Raw("LogText");
  const pugi::xml_node source = Request.Node("Document/User");
  TUserIndexRow::Of(source).CheckWidths();
  const std::string folder = GetDataFolder();
  const TUserRecordFiles files = RecordFiles(folder, UID);
  TUserDelayedChange change{"Create", UID, folder};

  TPoolTicket used = RunWrite(
      Guard, "IBFileCreate", DelayTransaction, "CREATE", UID,
      [&](TIBPWorkerContext& w) {
        auto q = w.Statement();
        q->Prepare("select count(*) from users where recorduid = :p_uid");
        q->SetString("p_uid", UID);
        q->Execute();
        long long count = q->Fetch() ? q->AsInt64(0) : 0;
        q->Close();
        if (count != 0) throw EJobAbort("duplicate recorduid, recordUID = " + UID);
        CheckLoginNameFree(w, UID, TUserIndexRow::Of(source).LoginName);

        pugi::xml_document doc;
        {
          Guard.Lock();
          auto ins = w.Statement();
          ins->Prepare(std::vector<std::string>{"insert into users (recorduid, lastupdate, loginname ) ",
                                                " values ( :p_uid , :p_lastupdate, :p_loginname ) "});
          ins->SetString("p_uid", UID);
          ins->SetTimestamp("p_lastupdate", stamp);
          ins->SetString("p_loginname", UID);
          ins->Execute();

          NewUserRecord(doc);
          if (source) doc.document_element().append_copy(source);
          CompleteRecord(doc, stamp, UID, logText);
          change.Data = files.DataMark();
          change.Pending = SavePending("IBFileCreate", files, doc);
          Guard.Unlock();
        }
        TUserIndexRow row = TUserIndexRow::Of(UserOfRecord(doc));
        if (row.LoginName.empty()) throw EJobAbort("LoginName is null");
        RunIndexUpdate(w, row, true, folder, UID);
      },
      [&] {
        try {
          files.PromotePending(&*change.Data);
        } catch (const std::exception& e) {
          Log(std::string("IBFileCreate:*ERROR* committed, but ") + e.what());
          throw EJobAbort("data file rename error. file = " + files.DataPath() +
                              " (the user is committed in the index; its document is in " +
                              files.PendingPath() + ")");
        }
      },
      change);
  UsedDataFolder = folder;
  DBLastUpdate = stamp;
  return used;
}

void TUserServiceMod::CreateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  std::string uid = Request.Path("Document/User/Account/UID");
  if (uid.empty()) uid = kovel::XmtNewUIDStr("USER");
  if (!IsUserUID(uid)) {
    Reply.Fail("invalid UID, recordUID = " + uid);
    return;
  }
  std::string folder;
  TUserStamp stamp;
  TPoolTicket used = -1;
  // Two creates of one UID take turns: the second meets the duplicate check.
  Guarded(uid, [&](TUserGuard& Guard) {
    used = IBFileCreate(Guard, Request, folder, uid, stamp, Request.Attr("transaction") == "delay");
  });
  Log("CreateDocument: new user created, uid = " + uid);
  ChangeReply(Reply, used, &stamp, "Create", uid, folder);
}

// ---- replace ----

TPoolTicket TUserServiceMod::IBFileUpdate(TUserGuard& Guard, const TRequestView& Request, std::string& UsedDataFolder,
                                          const std::string& UID, const std::string& LastUpdate,
                                          const std::string& LockInfo, TUserStamp& DBLastUpdate,
                                          bool DelayTransaction) {
  const TUserStamp wanted = WriteStamp(Request);
  TUserStamp stamp = wanted;
  const std::string logText = Request.Raw("LogText");
  const pugi::xml_node source = Request.Node("Document/User");
  // A replace takes the whole User; one that sends none would empty it.
  if (!source) throw EJobAbort("User document not found in the request");
  TUserIndexRow::Of(source).CheckWidths();
  std::string folder;
  std::optional<TUserRecordFiles> files;
  TUserDelayedChange change{"Update", UID, ""};

  TPoolTicket used = RunWrite(
      Guard, "IBFileUpdate", DelayTransaction, "UPDATE", UID,
      [&](TIBPWorkerContext& w) {
        TUserStamp stored;
        LookupForWrite(w, UID, LastUpdate, LockInfo, true, folder, stored);
        stamp = UserStampAfter(wanted, stored);
        CheckLoginNameFree(w, UID, TUserIndexRow::Of(source).LoginName);
        files.emplace(RecordFiles(folder, UID));
        change.Folder = folder;

        pugi::xml_document doc;
        {
          Guard.Lock();
          RunStampUpdate(*w.Statement(), UID, stamp);

          std::string bytes;
          kovel::TFileMark read;
          try {
            bytes = files->ReadData(nullptr, &read);
          } catch (const std::exception& e) {
            throw EJobAbort("copy pendingfile error, pendingfile = " + files->PendingPath() + " (" +
                                e.what() + ")");
          }
          try {
            kovel::LoadBytes(doc, bytes);
          } catch (const std::exception& e) {
            Log("IBFileUpdate:*ERROR* XML parser file-load error, file = " + files->DataPath());
            throw EJobAbort("datafile load error. file = " + files->DataPath() + ": " + e.what());
          }
          // The new User takes the old one's place among the root's
          // children, with the login times the old one has: they are the
          // logins' own.
          pugi::xml_node root = doc.document_element();
          pugi::xml_node old = root.child("User");
          pugi::xml_node user = old ? root.insert_copy_before(source, old) : root.append_copy(source);
          KeepLoginTimes(user, old);
          if (old) root.remove_child(old);
          CompleteRecord(doc, stamp, UID, logText);
          change.Data = read;
          change.Pending = SavePending("IBFileUpdate", *files, doc);
          Guard.Unlock();
        }
        RunIndexUpdate(w, TUserIndexRow::Of(UserOfRecord(doc)), false, folder, UID);
      },
      [&] { PromoteReplaced("IBFileUpdate", *files, *change.Data, "the change"); }, change);
  UsedDataFolder = folder;
  DBLastUpdate = stamp;
  return used;
}

void TUserServiceMod::UpdateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = RecordUID(Request, Reply);
  if (uid.empty()) return;
  std::string folder;
  TUserStamp stamp;
  TPoolTicket used = -1;
  Guarded(uid, [&](TUserGuard& Guard) {
    used = IBFileUpdate(Guard, Request, folder, uid, Request.Raw("LastUpdate"), Request.Raw("LockInfo"), stamp,
                       Request.Attr("transaction") == "delay");
  });
  ChangeReply(Reply, used, &stamp, "Update", uid, folder);
}

// ---- delete ----

TPoolTicket TUserServiceMod::IBFileDelete(TUserGuard& Guard, std::string& UsedDataFolder, const std::string& UID,
                                          const std::string& LastUpdate, const std::string& LockInfo,
                                          bool DelayTransaction) {
  std::string folder;
  std::optional<TUserRecordFiles> files;
  TUserDelayedChange change{"Delete", UID, ""};
  TPoolTicket used = RunWrite(
      Guard, "IBFileDelete", DelayTransaction, "DELETE", UID,
      [&](TIBPWorkerContext& w) {
        TUserStamp stored;
        LookupForWrite(w, UID, LastUpdate, LockInfo, true, folder, stored);
        files.emplace(RecordFiles(folder, UID));
        change.Folder = folder;
        Guard.Lock();
        auto d = w.Statement();
        d->Prepare("delete from users where recorduid = :p_uid ");
        d->SetString("p_uid", UID);
        d->Execute();
        if (files->PendingExists()) {
          try {
            files->RemovePending();
          } catch (const std::exception&) {
            throw EJobAbort("pending file delete error. file = " + files->PendingPath());
          }
        }
        Guard.Unlock();
      },
      [&] {
        try {
          files->RemoveData();
        } catch (const std::exception& e) {
          Log(std::string("IBFileDelete:*ERROR* committed, but ") + e.what());
          throw EJobAbort("data file delete error. file = " + files->DataPath() +
                              " (the user is deleted from the index)");
        }
      },
      change);
  UsedDataFolder = folder;
  return used;
}

void TUserServiceMod::DeleteDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string uid = RecordUID(Request, Reply);
  if (uid.empty()) return;
  std::string folder;
  TPoolTicket used = -1;
  Guarded(uid, [&](TUserGuard& Guard) {
    used = IBFileDelete(Guard, folder, uid, Request.Raw("LastUpdate"), Request.Raw("LockInfo"),
                       Request.Attr("transaction") == "delay");
  });
  Log("DeleteDocument: User deleted, uid = " + uid);
  ChangeReply(Reply, used, nullptr, "Delete", uid, folder);
}

// ---- a login's or a logout's time ----

TPoolTicket TUserServiceMod::IBFileLoginStamp(TUserGuard& Guard, const std::string& UID, const std::string& LastUpdate,
                                              const char* Field, const std::string& Stamp) {
  const TUserStamp stamp = UserStampFromText(Stamp);
  std::string folder;
  std::optional<TUserRecordFiles> files;
  // The reply cache's copy of the user goes too, whatever came of the
  // write: the next GetUser reads the document again.
  struct TForget {
    TUserServiceMod& Module;
    const std::string& UID;
    ~TForget() { Module.ForgetCachedUser(UID); }
  } forget{*this, UID};
  TUserDelayedChange change{"Update", UID, ""};
  return RunWrite(
      Guard, "IBFileLoginStamp", false, "UPDATE", UID,
      [&](TIBPWorkerContext& w) {
        TUserStamp stored;
        // The document the login read is still the record's, and unlocked.
        LookupForWrite(w, UID, LastUpdate, "", true, folder, stored);
        files.emplace(RecordFiles(folder, UID));
        change.Folder = folder;
        RunLoginTimeUpdate(*w.Statement(), UID, Field, stamp);
        Guard.Lock();
        pugi::xml_document doc;
        kovel::TFileMark read;
        LoadRecord(*files, doc, &read);
        change.Data = read;
        SetLoginTime(UserOfRecord(doc), Field, Stamp);
        SavePending("IBFileLoginStamp", *files, doc);
      },
      [&] { PromoteReplaced("IBFileLoginStamp", *files, *change.Data, "the time"); }, change);
}

}  // namespace castra
