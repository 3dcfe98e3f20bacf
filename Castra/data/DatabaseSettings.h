// The section of a module that keeps its data in one database of this
// host's database server through a session pool (COUNTER, CONVERT): the
// same keys, each module with its own file name and pool size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TDatabaseSettings {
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
};

// The keys of such a section for a struct S derived from
// TDatabaseSettings: the file's default in the configuration folder, and
// the pool's default.
template <class S>
std::vector<TSettingKey<S>> DatabaseKeys(const char* File, const char* SessionPool) {
  return {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"DatabaseFile", &S::DatabaseFile, File, TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, SessionPool},
      {"DelayTimeOut", &S::DelayTimeOut, "600"},
  };
}

}  // namespace castra
