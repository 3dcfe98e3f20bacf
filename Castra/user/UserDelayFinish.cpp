// USER: DelayCommit and DelayRollback, which finish exactly the change a
// delayed write recorded under its ticket (the reply's UsedDB), and the
// clean-up step of a delayed write the pool's time-out check rolled back. The records and the
// clean-up thread are TUserDelayedWrites (UserDelayedWrites.h).

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "Castra/core/JobAbort.h"
#include "Castra/user/UserRecordFiles.h"
#include "Castra/user/UserSvcMod.h"

namespace castra {

namespace {

const char* const kModes[] = {"Create", "Update", "Delete", "DBOnly"};

}  // namespace

void TUserServiceMod::FinishDelayed(const TRequestView& Request, TReplyWriter& Reply, bool Commit) {
  const char* name = Commit ? "DelayCommit" : "DelayRollback";
  const std::string mode = Request.Raw("Mode");
  const std::string uid = Request.Raw("UID");
  const std::string folder = Request.Raw("DataFolder");
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
    Reply.Fail("invalid transaction mode");
    return;
  }
  const bool dbOnly = mode == "DBOnly";
  if (!dbOnly && (uid.empty() || folder.empty())) {
    Reply.Fail("UID/DataFolder parameter not found");
    return;
  }
  std::int64_t number;
  try {
    number = TRequestView::ParseInt(Request.Raw("UsedDB"), std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
  } catch (const std::exception&) {
    Reply.Fail("invalid session index");
    return;
  }
  // -1 is the UsedDB of a request that never reserved a session.
  if (number == -1) {
    Reply.Fail("");
    return;
  }
  const TPoolTicket ticket = static_cast<TPoolTicket>(number);

  // What the ticket names is what its delayed write recorded. A request
  // that names another change (another mode, UID or folder) is refused and
  // leaves the write to its client. A ticket without a record names no
  // delayed write of this module that is still open; the pool then
  // refuses it in its own words ("Session is not reserved", "Delayed
  // transaction was rolled back after its time-out", "... in use by a
  // running request") and touches nothing.
  //
  // The commit or roll-back and the file step run in the guard of the
  // record's user. The record is read again under the module mutex, which
  // comes after the turn: a write recorded in between (its client sent
  // the finish before it had the reply) is of a user whose turn was not
  // taken, and the guard is taken again for that user.
  std::optional<TUserDelayedChange> held = FDelayedWrites.On(ticket);
  std::optional<TUserGuard> guard;
  for (;;) {
    const std::string turnOf = held ? held->UID : "";
    guard.emplace(GuardParts(), turnOf, kUserTurnWaitMs);
    guard->Lock();
    std::optional<TUserDelayedChange> now = FDelayedWrites.On(ticket);
    // Gone meanwhile (finished or timed out): the pool refuses it.
    if (!now || now->UID == turnOf) break;
    held = std::move(now);
    guard.reset();
  }
  if (held && (held->Mode != mode || (!dbOnly && (held->UID != uid || held->Folder != folder)))) {
    Log(std::string(name) + ":*WARNING* the request does not name the change delayed write " +
        std::to_string(ticket) + " holds; refused");
    throw EJobAbort("delayed transaction mismatch, IDX = " + std::to_string(ticket) +
                    ": the session holds another change");
  }
  // The record goes once the pool has freed the session (in every case
  // but a late finish, whose record goes with the time-out's clean-up).
  auto drop = [&] {
    if (held) FDelayedWrites.Take(ticket);
  };
  // A data file edited by hand during the delay is not written over: the
  // write is rolled back instead of committed.
  const std::optional<std::string> changed = Commit && held ? ChangedData(*held) : std::nullopt;
  try {
    if (Commit && !changed) {
      Pool().DelayCommit(ticket);
    } else {
      Pool().DelayRollback(ticket);
    }
  } catch (const ELateFinish<EIBPSessionCtrlError>&) {
    throw;
  } catch (...) {
    drop();
    throw;
  }
  drop();
  // Committed: the reply cache's copy of the user goes in the user's turn,
  // as after any write (RunWrite).
  if (Commit && !changed && held) ForgetCachedUser(held->UID);
  if (changed) {
    Log("DelayCommit:*WARNING* the data file was changed on disk during the delayed write; the write is rolled back. "
        "data file = " +
        *changed);
    TUserRecordFiles files = RecordFiles(held->Folder, held->UID);
    if (files.PendingMark() == held->Pending) {
      try {
        files.RemovePending();
      } catch (const std::exception& e) {
        Log(std::string("DelayCommit:*ERROR* ") + e.what());
      }
    }
    throw EJobAbort::Answered("datafile was changed on disk during the delayed write, it is rolled back and the file "
                              "is kept as it is. file = " +
                              *changed);
  }

  if (held && held->Mode != "DBOnly") {
    TUserRecordFiles files = RecordFiles(held->Folder, held->UID);
    const std::string committed = " (the change is committed in the index)";
    const kovel::TFileMark* data = held->Data ? &*held->Data : nullptr;
    if (Commit && held->Mode == "Create") {
      Log("DelayCommit: DataFile will be created. data file = " + files.DataPath());
      if (!files.PendingExists()) {
        throw EJobAbort("pending file not found. file = " + files.PendingPath() + committed);
      }
      try {
        files.PromotePending(data);
      } catch (const std::exception& e) {
        Log(std::string("DelayCommit:*ERROR* ") + e.what());
        throw EJobAbort("data file rename error. file = " + files.DataPath() + committed);
      }
    } else if (Commit && held->Mode == "Update") {
      Log("DelayCommit: DataFile will be updated. data file = " + files.DataPath());
      try {
        files.PromotePending(data);
      } catch (const std::exception& e) {
        Log(std::string("DelayCommit:*ERROR* ") + e.what());
        throw EJobAbort("rename-copy file failed. file = " + files.DataPath() + committed);
      }
    } else if (Commit) {
      Log("DelayCommit: DataFile will be deleted. data file = " + files.DataPath());
      try {
        files.RemoveData();
      } catch (const std::exception& e) {
        Log(std::string("DelayCommit:*ERROR* ") + e.what());
        throw EJobAbort("data file delete error. file = " + files.DataPath() +
                            " (the user is deleted from the index)");
      }
    } else {
      const bool fileMode = held->Mode == "Create" || held->Mode == "Update";
      if (fileMode) {
        Log("DelayRollback: PendingFile will be deleted. pending file = " + files.PendingPath());
      }
      if (files.PendingExists()) {
        try {
          files.RemovePending();
        } catch (const std::exception& e) {
          Log(std::string("DelayRollback:*ERROR* ") + e.what());
          throw EJobAbort("pending file delete error. file = " + files.PendingPath());
        }
      } else if (fileMode) {
        throw EJobAbort("pending file not found. file = " + files.PendingPath());
      }
    }
  }
  guard->Unlock();
  guard.reset();
  Reply.Success();
  Reply.Node("UsedDB", ticket);
}

void TUserServiceMod::CleanUpDelayed(const TUserDelayedChange& Change, long long TurnWaitMs) {
  TUserGuard guard(GuardParts(), Change.UID, TurnWaitMs);
  guard.Lock();
  TUserRecordFiles files = RecordFiles(Change.Folder, Change.UID);
  // Only the file that write left: a write of the user since may have put
  // its own there (one delayed now, or one whose file step failed after
  // its commit).
  if (files.PendingMark() != Change.Pending) return;
  Log("TimeOutChecker: PendingFile will be deleted. pending file = " + files.PendingPath());
  files.RemovePending();
}

void TUserServiceMod::DelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayed(Request, Reply, true);
}

void TUserServiceMod::DelayRollback(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayed(Request, Reply, false);
}

}  // namespace castra
