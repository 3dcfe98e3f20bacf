// CSVIF's section of the configuration file, Class/CSVIF.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TCsvifSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The CSV listener's port.
  int32_t ServerPort = 0;
  // Where SendPacket goes unless the request names a target.
  std::string TargetHost;
  int32_t TargetPort = 0;
  // The listener's connection limit (0: 512).
  int32_t MaxConnections = 0;
  // The hosts SendPacket may reach ("*": any).
  std::string SendAllowedHosts = "*";

  static const TSettingsSection& Section();
};

}  // namespace castra
