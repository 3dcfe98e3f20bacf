// The log service's settings: section [NVLogService] of
// CASTRA_HOME/Norvane/NVLogService.ini. The log console reads the same
// file to find the service's ports and folder.
#pragma once

#include <string>

namespace castra::logservice {

struct TLogServiceConfig {
  int ReceivePort = 2056;      // event datagrams arrive here, on 127.0.0.1
  int RepeatPort = 2057;       // each is repeated to 127.0.0.1 on this port
  long Interval = 21600;       // seconds between two log files
  std::string Folder;          // the log files' folder
  long LogKeepDays = 30;       // files older than this are deleted; 0 keeps all
};

// CASTRA_HOME/Norvane/NVLogService.ini.
std::string LogServiceIniPath();

// The settings in the file at Path, each missing or unusable key taking its
// default (Folder: CASTRA_HOME/Norvane/Logs); a missing file gives the
// defaults alone. A port outside 1..65535 and an Interval below 1 count as
// unusable.
TLogServiceConfig ReadLogServiceConfig(const std::string& Path);

}  // namespace castra::logservice
