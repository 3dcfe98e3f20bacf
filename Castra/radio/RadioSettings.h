// The sections of the two radio services in the configuration file,
// Class/XBEE and Class/ZB, which hold the same keys.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TRadioSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // The module's port and the time (ms) an answer of the module may take.
  std::string COMPort;
  int32_t COMTimeOut = 0;
  bool UseEventFrame = false;
  bool EventFrameLog = false;
  int32_t ATCommandMaxRetry = 0;
  bool UseTDCPEvent = false;
};

struct TXBeeSettings : TRadioSettings {
  static const TSettingsSection& Section();
};

struct TZBSettings : TRadioSettings {
  static const TSettingsSection& Section();
};

}  // namespace castra
