// SCRIPT's section of the configuration file, Class/Script.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TScriptSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The folder of the scripts.
  std::string ScriptFolder;
  // The interpreter states of the pool; the device modules run their event
  // scripts with as many workers.
  int32_t SessionPool = 0;
  // The periodic script runs every minute.
  bool UsePeriodicTimer = false;
  // The hosts the send commands (SendTCPData, SendReceiveTCPData,
  // SendUDPData) may reach: names or addresses separated by commas, "*"
  // for any.
  std::string AllowedPeerHosts;
  // Seconds a forked run's result records are kept after the run; 0 keeps
  // them until they are deleted.
  int32_t ForkResultLifetime = 0;
  // Seconds after which a host that this server's remote script calls put
  // on the lost-connection list is tried again; 0 never tries it again.
  // Read at each use.
  int32_t LostHostRetrySeconds = 0;

  static const TSettingsSection& Section();
};

}  // namespace castra
