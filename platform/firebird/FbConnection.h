// TFbConnection: one attachment to a Firebird database through the client
// library. The connection string is the library's own ("localhost:/path",
// or a bare path for the embedded engine). Detaching happens in the
// destructor at the latest; a connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/firebird/FbLogin.h"

namespace platform::fb {

class TFbConnection {
 public:
  TFbConnection() = default;
  ~TFbConnection();

  TFbConnection(const TFbConnection&) = delete;
  TFbConnection& operator=(const TFbConnection&) = delete;

  // Attaches; raises EFbError with the server's texts on failure (a file
  // that is missing or no database, a server that is down, a wrong
  // password). Attaching an attached connection raises.
  void Attach(const std::string& Path, const TFbLogin& Login = {});
  // Detaches; raises on failure (for instance while a transaction is open).
  void Detach();
  // Detaches, ignoring every failure; the connection is closed afterwards
  // even when the server did not answer.
  void ForceClose() noexcept;
  bool Connected() const noexcept { return FHandle != 0; }
  // Asks the server whether the attachment still stands (one round trip);
  // raises EFbError when it does not (see EFbError::IsConnectionLost).
  void Ping();
  const std::string& Path() const noexcept { return FPath; }

  // Creates a new database file (page size in bytes, SQL dialect 3, UTF8
  // as the default character set, writes not yet synced) and detaches
  // again. Raises EFbError when the file exists or cannot be made.
  static void CreateDatabase(const std::string& Path, const TFbLogin& Login = {},
                             int PageSize = 16384);
  // Switches synchronous writes of a database on or off.
  static void ForcedWrites(const std::string& Path, bool On, const TFbLogin& Login = {});
  // Attaches and drops the database, removing its file.
  static void DropDatabase(const std::string& Path, const TFbLogin& Login = {});

  // The client library's handle, for the layer's own classes.
  std::uint32_t* Handle() noexcept { return &FHandle; }

 private:
  std::uint32_t FHandle = 0;
  std::string FPath;
};

}  // namespace platform::fb
