// USER's section of the configuration file, Class/User.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TUserSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The database file on this host's database server; a module started on
  // its own takes a whole connection ("host:file", "host/port:file").
  std::string DatabaseFile;
  // The connections the module's pool holds.
  int32_t SessionPool = 0;
  // Seconds a transaction held open with transaction="delay" may wait for
  // its client's DelayCommit or DelayRollback before the pool rolls it
  // back and takes the session back.
  int32_t DelayTimeOut = 600;
  // The user data folder, made (one level) when missing.
  std::string DataFolder;
  // The servers DuplicateUser may copy a user to (comma text), besides
  // Transfer/DestinationHost.
  std::string DuplicateHostList;

  static const TSettingsSection& Section();
};

}  // namespace castra
