// The database ORACLE talks to, as its configuration names it: the SOCI
// backend ("odbc" for a site's Oracle ODBC driver, "postgresql" for the
// tests), the backend's own part of the connection string, and the
// server, account and password of the service's settings.
//
// The service's SQL is Oracle's. TOraDialect is the one place where a
// backend's database differs from it: the few Oracle-only words are
// mapped (systimestamp), and the connection string is built the way the
// backend reads it. Nothing else of a statement changes.
#pragma once

#include <string>
#include <string_view>

namespace castra {

struct TOraConnectSettings {
  std::string Backend;        // "odbc" or "postgresql"
  std::string ConnectString;  // the backend's part: "DRIVER={...}" or "DSN=..."; libpq keywords
  std::string ServerName;     // host:port/service (Oracle), host:port/database (PostgreSQL)
  std::string User;
  std::string Password;
};

class TOraDialect {
 public:
  // The dialect of a backend; raises std::invalid_argument for a backend
  // this build does not have.
  static const TOraDialect& ForBackend(const std::string& Backend);

  // The backend's name, as SOCI knows it.
  const std::string& Backend() const { return FBackend; }
  // Sql as the backend's database reads it: Oracle-only words outside
  // quoted text replaced by the database's own.
  std::string Map(std::string_view Sql) const;
  // The whole connection string of Settings: the backend's part followed
  // by the server, the user and the password, each quoted the way the
  // backend reads its strings. It holds the password: it is never logged.
  std::string ConnectString(const TOraConnectSettings& Settings) const;

 private:
  enum class TKind { Oracle, PostgreSql };
  TOraDialect(std::string Backend, TKind Kind) : FBackend(std::move(Backend)), FKind(Kind) {}

  std::string FBackend;
  TKind FKind;
};

}  // namespace castra
