/*
 * Keeps one Firebird transaction handle together with the parameter block it is started with.
 * AddParam fills the list of names and the byte block side by side, Start hands the block to the
 * client library, and Commit, Rollback or ForceRollback ends the transaction and zeroes the
 * handle. A nonzero FHandle is what "open" means throughout. The parameters outlive a transaction
 * and serve each later Start until ClearParams empties them.
 */
#include "platform/firebird/FbTransaction.h"

#include <utility>

#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatus.h"

namespace platform::fb {

namespace {

struct TpbItem {
  const char* name;
  char code;
};

const TpbItem kItems[] = {
    {"isc_tpb_consistency", isc_tpb_consistency},
    {"isc_tpb_concurrency", isc_tpb_concurrency},
    {"isc_tpb_read_committed", isc_tpb_read_committed},
    {"isc_tpb_rec_version", isc_tpb_rec_version},
    {"isc_tpb_no_rec_version", isc_tpb_no_rec_version},
    {"isc_tpb_wait", isc_tpb_wait},
    {"isc_tpb_nowait", isc_tpb_nowait},
    {"isc_tpb_read", isc_tpb_read},
    {"isc_tpb_write", isc_tpb_write},
    {"isc_tpb_autocommit", isc_tpb_autocommit},
    {"isc_tpb_no_auto_undo", isc_tpb_no_auto_undo},
};

}  // namespace

TFbTransaction::TFbTransaction(TFbConnection& Connection) : FConnection(Connection) {}

TFbTransaction::~TFbTransaction() { ForceRollback(); }

void TFbTransaction::ClearParams() {
  std::lock_guard<std::mutex> lk(FLock);
  FParams.clear();
  FTpb.clear();
}

void TFbTransaction::AddParam(std::string_view Name) {
  for (const TpbItem& item : kItems) {
    if (Name == item.name) {
      std::lock_guard<std::mutex> lk(FLock);
      // The version byte has to lead the block and goes in with the first item only. Adding
      // isc_tpb_read_committed and then isc_tpb_nowait gives three bytes but two names in FParams.
      if (FTpb.empty()) FTpb.push_back(isc_tpb_version3);
      FTpb.push_back(item.code);
      FParams.emplace_back(Name);
      return;
    }
  }
  throw EFbError("unknown transaction parameter " + std::string(Name));
}

std::vector<std::string> TFbTransaction::Params() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FParams;
}

void TFbTransaction::Start() {
  std::lock_guard<std::mutex> lk(FLock);
  if (FHandle != 0) throw EFbError("transaction is already open");
  if (!FConnection.Connected()) throw EFbError("database is not connected");
  TFbStatus st;
  isc_tr_handle h = 0;
  isc_start_transaction(&st, &h, 1, FConnection.Handle(), static_cast<unsigned short>(FTpb.size()),
                        FTpb.empty() ? nullptr : FTpb.data());
  st.Check();
  // Stored only once Check has let the call pass, so a refused start leaves FHandle at 0.
  FHandle = h;
}

void TFbTransaction::Commit() {
  std::lock_guard<std::mutex> lk(FLock);
  if (FHandle == 0) throw EFbError("transaction is not open");
  TFbStatus st;
  isc_commit_transaction(&st, &FHandle);
  // A raise here skips the reset below, which keeps the handle for another try or a rollback.
  st.Check();
  FHandle = 0;
}

void TFbTransaction::Rollback() {
  std::lock_guard<std::mutex> lk(FLock);
  if (FHandle == 0) throw EFbError("transaction is not open");
  TFbStatus st;
  isc_rollback_transaction(&st, &FHandle);
  st.Check();
  FHandle = 0;
}

void TFbTransaction::ForceRollback() noexcept {
  std::lock_guard<std::mutex> lk(FLock);
  if (FHandle == 0) return;
  TFbStatus st;
  isc_rollback_transaction(&st, &FHandle);
  // Given up whatever the status says, so that the object can be started again.
  FHandle = 0;
}

bool TFbTransaction::InTransaction() const {
  std::lock_guard<std::mutex> lk(FLock);
  return FHandle != 0;
}

}  // namespace platform::fb
