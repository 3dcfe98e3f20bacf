// EFbError: a failure reported by the Firebird client library, carrying
// the server's own texts (every line of the status vector, joined by line
// breaks) and the primary error code, so callers can tell a lock conflict
// from a missing table without reading the text.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::fb {

class EFbError : public std::runtime_error {
 public:
  explicit EFbError(const std::string& Message, long GdsCode = 0, long SqlCode = 0)
      : std::runtime_error(Message), FGdsCode(GdsCode), FSqlCode(SqlCode) {}

  // The first isc_... code of the status vector (0 when the error is ours).
  long GdsCode() const noexcept { return FGdsCode; }
  // The SQLCODE the library derives from the status vector.
  long SqlCode() const noexcept { return FSqlCode; }
  // True when another open transaction holds the row (a no-wait writer
  // fails with this at once).
  bool IsLockConflict() const noexcept;
  // True when the row a write reached had been erased by a transaction
  // that committed after this one found it (a read-committed writer that
  // meets a delete and insert of the same key in the middle of its own
  // statement): the engine's "cannot update erased record". Like a lock
  // conflict, another transaction's change met this one's; the write may
  // be tried again.
  bool IsErasedRecordUpdate() const noexcept;
  // True when a write met a unique index or key that already holds its
  // value (committed, or written by a transaction still open).
  bool IsDuplicateKey() const noexcept;
  // True when the connection is gone: the server ended the attachment (an
  // administrator, a shutdown or restart) or the network to it broke. The
  // connection is of no further use; only a new attachment works again.
  bool IsConnectionLost() const noexcept;

 private:
  long FGdsCode;
  long FSqlCode;
};

}  // namespace platform::fb
