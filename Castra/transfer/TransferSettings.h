// TRANSFER's section of the configuration file, Class/Transfer.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TTransferSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The job database on this host's database server; a module started on
  // its own takes a whole connection ("host:file", "host/port:file").
  std::string DatabaseFile;
  int32_t SessionPool = 0;
  // Seconds between two runs of the job worker.
  int32_t JobExecTimerInterval = 0;
  int32_t RetryOverCount = 0;
  std::string SourceHost;
  std::string DestinationHost;
  // Every handled request passes the replication hook.
  bool AutoTransfer = false;
  std::string AutoTransferExecHost;
  // The most targets the job cache holds; more are refused and logged.
  int32_t JobCacheLimit = 0;

  static const TSettingsSection& Section();
};

}  // namespace castra
