// SESSION's section of the configuration file, Class/Session.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TSessionSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The most sessions the table holds (the built-in default for a module
  // started on its own).
  int32_t MaxSessionCount = 99;
  // Seconds without an update after which a session expires.
  int32_t ExpirationTime = 600;

  static const TSettingsSection& Section();
};

}  // namespace castra
