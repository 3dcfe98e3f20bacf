// TFbTransaction: the one transaction of a connection, started and ended
// explicitly, with a parameter list of Firebird's transaction-parameter
// items given by name ("isc_tpb_read_committed", "isc_tpb_nowait", ...).
// An empty list means the library's default (concurrency, wait, write).
//
// The transaction may be ended from another thread than the one running
// its statements (a watchdog rolling back a forgotten transaction): every
// call that uses the handle holds the transaction's own lock, so such a
// rollback waits for the statement in progress and the statement after it
// fails cleanly with "transaction is not open".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fb {

class TFbConnection;

class TFbTransaction {
 public:
  explicit TFbTransaction(TFbConnection& Connection);
  // Rolls back a transaction still open, ignoring failures.
  ~TFbTransaction();

  TFbTransaction(const TFbTransaction&) = delete;
  TFbTransaction& operator=(const TFbTransaction&) = delete;

  // The parameter list used by the next Start.
  void ClearParams();
  // Adds one item by its name; raises EFbError for a name it does not know.
  void AddParam(std::string_view Name);
  std::vector<std::string> Params() const;

  // Starts the transaction; raises when it is open already or the server
  // refuses.
  void Start();
  // Commit and Rollback raise when no transaction is open or the server
  // refuses; after a refused commit the transaction stays open.
  void Commit();
  void Rollback();
  // Rolls back when open; failures are swallowed and the handle is given up.
  void ForceRollback() noexcept;
  bool InTransaction() const;

  TFbConnection& Connection() noexcept { return FConnection; }

  // For the layer's statements: the lock that orders use of the handle, and
  // the handle itself (0 when no transaction is open).
  std::mutex& Lock() const noexcept { return FLock; }
  std::uint32_t* Handle() noexcept { return &FHandle; }

 private:
  TFbConnection& FConnection;
  mutable std::mutex FLock;
  std::uint32_t FHandle = 0;
  std::vector<std::string> FParams;
  std::vector<char> FTpb;
};

}  // namespace platform::fb
