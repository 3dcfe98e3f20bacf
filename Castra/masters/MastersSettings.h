// MASTERS' section of the configuration file, Class/Masters.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TMastersSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The master file; written with the default masters when missing.
  std::string MasterFile;
  // The parsed instances of the file the pool holds.
  int32_t XMLSessionPool = 0;

  static const TSettingsSection& Section();
};

}  // namespace castra
