// ALARM's section of the configuration file, Class/Alarm. The handlers
// read UseErrorEventScript and AltCommmandChar from the host's settings at
// each use.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TAlarmSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The device table; written with the default devices when missing.
  std::string AlarmDeviceFile;
  // A device's errors run the error event script.
  bool UseErrorEventScript = false;
  // Commands to the devices use the other command character.
  bool AltCommmandChar = false;

  static const TSettingsSection& Section();
};

}  // namespace castra
