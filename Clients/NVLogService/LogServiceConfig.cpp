/*
 * Starts from built-in defaults and lays over them the values of one INI section that pass a range
 * check. No error is reported, so a caller cannot tell a missing file from one that holds the
 * defaults.
 */
#include "Clients/NVLogService/LogServiceConfig.h"

#include "Clients/common/ClientSeams.h"
#include "Clients/common/IniFile.h"

namespace castra::logservice {

namespace {
constexpr const char* kSection = "NVLogService";
}

std::string LogServiceIniPath() { return client::ProgramHome() + "/Norvane/NVLogService.ini"; }

TLogServiceConfig ReadLogServiceConfig(const std::string& Path) {
  TLogServiceConfig config;
  config.Folder = client::ProgramHome() + "/Norvane/Logs";
  auto ini = client::TIniFile::Load(Path);
  if (!ini) return config;
  auto port = [&](const char* Key, int Default) {
    long value = ini->ReadInteger(kSection, Key, Default);
    // ReceivePort=70000 keeps 2056, while a good RepeatPort beside it is still taken.
    return value >= 1 && value <= 65535 ? static_cast<int>(value) : Default;
  };
  config.ReceivePort = port("ReceivePort", config.ReceivePort);
  config.RepeatPort = port("RepeatPort", config.RepeatPort);
  long interval = ini->ReadInteger(kSection, "Interval", config.Interval);
  if (interval >= 1) config.Interval = interval;
  std::string folder = ini->ReadString(kSection, "Folder", "");
  if (!folder.empty()) config.Folder = folder;
  long keep = ini->ReadInteger(kSection, "LogKeepDays", config.LogKeepDays);
  // 0 passes here, unlike for Interval, because it turns deletion off; -1 leaves the 30 days.
  if (keep >= 0) config.LogKeepDays = keep;
  return config;
}

}  // namespace castra::logservice
