// ORACLE's section of the configuration file, Class/Oracle.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TOracleSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // host:port/service (Oracle), host:port/database (PostgreSQL).
  std::string ServerName;
  std::string User;
  std::string Password;
  // The connections the pool holds.
  int32_t SessionPool = 0;
  // Seconds a transaction held open with transaction="delay" may wait for
  // its client's DelayCommit or DelayRollback before the pool rolls it
  // back and takes the session back.
  int32_t DelayTimeOut = 600;
  // The SOCI backend the pool talks through ("odbc", or "postgresql")
  // and the backend's own part of the connection string (the ODBC driver
  // or DSN; libpq keywords), to which the pool adds ServerName, User and
  // Password.
  std::string Backend;
  std::string ConnectString;

  static const TSettingsSection& Section();
};

}  // namespace castra
