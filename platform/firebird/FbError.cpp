#include "platform/firebird/FbError.h"

#include "platform/firebird/FbStatus.h"

namespace platform::fb {

bool EFbError::IsLockConflict() const noexcept {
  return FGdsCode == isc_lock_conflict || FGdsCode == isc_update_conflict ||
         FGdsCode == isc_deadlock;
}

bool EFbError::IsErasedRecordUpdate() const noexcept {
  // Message 188 of the engine's internal facility (15), which the engine
  // raises as an error of its own rather than as a consistency check; the
  // client headers give it no name.
  constexpr long kErasedRecordUpdate = 0x14000000L | (15L << 16) | 188L;
  return FGdsCode == kErasedRecordUpdate;
}

bool EFbError::IsDuplicateKey() const noexcept {
  return FGdsCode == isc_no_dup || FGdsCode == isc_unique_key_violation;
}

bool EFbError::IsConnectionLost() const noexcept {
  switch (FGdsCode) {
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_conn_lost:
    case isc_lost_db_connection:
    case isc_bad_db_handle:
      return true;
    default:
      return false;
  }
}

std::string TFbStatus::Text() const {
  std::string out;
  const ISC_STATUS* p = v;
  char buf[1024];
  while (fb_interpret(buf, sizeof buf, &p) > 0) {
    if (!out.empty()) out += '\n';
    out += buf;
  }
  return out;
}

void TFbStatus::Check(std::string_view Context) const {
  if (!Failed()) return;
  std::string text = Text();
  if (text.empty()) text = "Firebird error " + std::to_string(v[1]);
  if (!Context.empty()) text = std::string(Context) + ": " + text;
  throw EFbError(text, static_cast<long>(v[1]), static_cast<long>(isc_sqlcode(v)));
}

}  // namespace platform::fb
