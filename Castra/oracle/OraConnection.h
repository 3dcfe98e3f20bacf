// TOraConnection: one connection of ORACLE's session pool, through SOCI
// with the backend the settings name, and its one transaction.
//
// The transaction is started, committed and rolled back here, and the
// connection knows whether one is open (the pool's "in transaction"
// question). Both databases read committed data by default, the isolation
// the service's transactions use. Statements are TStoreQuery objects
// (StoreQuery.h): SQL lines with named parameters (":p_key"), every value
// bound, their text passed through the backend's dialect (OraDialect.h).
//
// Every failure of the database layer is raised as EOraDBError with the
// database's own message (without the statement's text or the values
// bound to it); it says whether the connection itself was lost. The
// password is never part of a message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Castra/oracle/OraDialect.h"
#include "Castra/data/StoreQuery.h"

namespace soci {
class session;
}

namespace castra {

class EOraDBError : public std::runtime_error {
 public:
  EOraDBError(const std::string& Text, bool ConnectionLost)
      : std::runtime_error(Text), FConnectionLost(ConnectionLost) {}
  // The connection no longer stands (the server went away, an
  // administrator ended it, the network broke).
  bool IsConnectionLost() const { return FConnectionLost; }

 private:
  bool FConnectionLost;
};

class TOraConnection {
 public:
  // Keeps the settings; connects on Open. Raises std::invalid_argument for
  // an unknown backend.
  explicit TOraConnection(TOraConnectSettings Settings);
  ~TOraConnection();

  TOraConnection(const TOraConnection&) = delete;
  TOraConnection& operator=(const TOraConnection&) = delete;

  // Opens the connection; raises EOraDBError with the driver's reason.
  void Open();
  // Closes it (an open transaction is rolled back by the server). Never
  // raises.
  void Close() noexcept;
  bool IsOpen() const;
  // Asks the server whether the connection still stands.
  bool Ping() noexcept;

  bool InTransaction() const { return FInTransaction; }
  void StartTransaction();
  // A commit the database refuses leaves nothing open: the transaction is
  // rolled back and the refusal raised.
  void Commit();
  void Rollback();
  // Rolls back an open transaction, ignoring any failure (the connection
  // may be gone).
  void ForceRollback() noexcept;

  // A statement on this connection, in its transaction.
  std::unique_ptr<TStoreQuery> Query();

  const TOraDialect& Dialect() const { return FDialect; }
  // The SOCI session itself, for the benchmark's direct statements.
  soci::session& Session();

  // Raises the failure being handled (inside a catch) as EOraDBError,
  // noting whether the connection still stands when the database's
  // answer does not say so.
  [[noreturn]] void RaiseFailure();
  // Text with the password blanked out.
  std::string Scrub(std::string Text) const;

 private:
  TOraConnectSettings FSettings;
  const TOraDialect& FDialect;
  std::unique_ptr<soci::session> FSession;
  bool FInTransaction = false;
};

}  // namespace castra
