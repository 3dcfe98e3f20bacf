// DIRUVAZA's section of the configuration file, Class/DIRUVAZA.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TDiruvazaSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The board's port.
  std::string COMPort;
  // A port that stops answering is restarted through its USB device.
  bool AutoRestartCOMPort = false;
  // Where the USB devices are found for the restart, how long (ms) the
  // board's port may take to come back, and the idle time (ms) that ends a
  // board chunk.
  std::string SysfsRoot;
  int32_t RestartWaitTime = 0;
  int32_t ReadIdleGap = 0;
  // How often (ms) a lost board port is tried again.
  int32_t ReopenInterval = 0;

  static const TSettingsSection& Section();
};

}  // namespace castra
