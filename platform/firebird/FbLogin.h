// The account the server's connections use. The user is SYSDBA; the
// password is a setting whose default is the value every installation of
// this system uses. A site that changes its database server's SYSDBA
// password sets the same value in the environment variable
// CASTRA_FIREBIRD_PASSWORD (read once, when first needed) or through
// SetDatabasePassword. The password is never written to a log.
#pragma once

#include <string>
#include <string_view>

namespace platform::fb {

// The password the connections present when no other is given.
std::string DatabasePassword();
// Replaces that password for every later connection of this process.
void SetDatabasePassword(std::string_view Password);

// What one connection presents to the server.
struct TFbLogin {
  std::string User = "SYSDBA";
  std::string Password = DatabasePassword();
  // The connection's character set; text travels as UTF-8.
  std::string Charset = "UTF8";
};

}  // namespace platform::fb
