/*
 * Supplies the Firebird steps the shared pool calls to open, test, close and reopen a session, and
 * sets the transaction's mode for each use. PrepareMode only fills the parameter list, so it must
 * run before the transaction starts. Failures there become a false result with the text kept.
 */
#include "Castra/data/IBPSessionPool.h"

#include "Castra/data/SessionPoolImpl.h"
#include "platform/firebird/FbError.h"

namespace castra {

template class TSessionPool<TIBPSessionOps>;

TIBPSessionItem::TIBPSessionItem(const std::string& /*LibraryName*/)
    : FDBTransaction(FDBSession) {}

// The order matters: statements depend on the connection and transaction, and the transaction on
// the connection, so each goes before what it rests on.
void TIBPSessionOps::Close(Item& s) noexcept {
  s.FStatements.Clear();
  s.FDBTransaction.ForceRollback();
  s.FDBSession.ForceClose();
}

bool TIBPSessionOps::Stands(Item& s) {
  try {
    s.FDBSession.Ping();
    return true;
  } catch (const platform::fb::EFbError& e) {
    // Only a lost connection answers false; any other error of the ping goes on to the caller.
    if (!e.IsConnectionLost()) throw;
    return false;
  }
}

bool TIBPSessionOps::ConnectionLost(const std::exception& Failure) {
  auto* db = dynamic_cast<const platform::fb::EFbError*>(&Failure);
  return db != nullptr && db->IsConnectionLost();
}

TIBPSessionPool::TIBPSessionPool(int SessionCnt, std::string DBPath, std::string Name,
                                 std::string LibraryName, TMainLoop* Loop, TPoolLog Log)
    : TSessionPool(SessionCnt, Name, Name, Loop, std::move(Log)),
      FDBPath(std::move(DBPath)),
      FLibraryName(std::move(LibraryName)) {}

std::unique_ptr<TIBPSessionItem> TIBPSessionPool::OpenSession() {
  auto item = std::make_unique<TIBPSessionItem>(FLibraryName);
  item->FDBSession.Attach(FDBPath, Login);
  return item;
}

// The item itself stays and only its connection is replaced, so references to the session remain
// valid.
void TIBPSessionPool::ReopenSession(TIBPSessionItem& Session) {
  TIBPSessionOps::Close(Session);
  Session.FDBSession.Attach(FDBPath, Login);
}

bool TIBPSessionPool::PrepareMode(int idx, bool ReadWrite) {
  const char* name = ReadWrite ? "SetReadWrite" : "SetReadOnly";
  try {
    TIBPSessionItem& s = Session(idx);
    platform::fb::TFbTransaction& tr = s.FDBTransaction;
    if (tr.InTransaction()) {
      PoolLog(std::string(name) + ":*WARNING* previous transaction are commited. IDX = " + std::to_string(idx));
      tr.Commit();
    }
    tr.ClearParams();
    tr.AddParam("isc_tpb_read_committed");
    if (ReadWrite) {
      tr.AddParam("isc_tpb_no_rec_version");
      // A writer fails at once on a locked row instead of waiting, which leaves the waiting to
      // RetryWriteConflicts, outside the transaction.
      tr.AddParam("isc_tpb_nowait");
      tr.AddParam("isc_tpb_write");
    } else {
      // A reader gets the latest committed version of a row even while a writer holds a newer,
      // uncommitted one.
      tr.AddParam("isc_tpb_rec_version");
      tr.AddParam("isc_tpb_read");
      tr.AddParam("isc_tpb_wait");
    }
    return true;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    PoolLog(std::string(name) + ":*EXCEPTION* " + e.what());
    NoteFailure(idx, e);
    return false;
  }
}

bool TIBPSessionPool::SetReadWrite(int idx) { return PrepareMode(idx, true); }
bool TIBPSessionPool::SetReadOnly(int idx) { return PrepareMode(idx, false); }

}  // namespace castra
