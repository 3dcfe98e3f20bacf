// SERIAL's section of the configuration file, Class/Serial. It lives with
// the shared device pieces because the radio services read ReopenInterval
// too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TSerialSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  // Most entries a buffered port's receive list holds (the oldest goes),
  // and the pause (ms) between attempts to open a lost port again (for the
  // radio ports too).
  int32_t StringBufferLimit = 0;
  int32_t ReopenInterval = 0;
  // The fax program's argument template and its time limit (s); read at
  // each fax.
  std::string FaxCommand;
  int32_t FaxTimeout = 0;
  // DeviceList as nine parallel lists, one entry per port.
  std::vector<std::string> COMPort_List;
  std::vector<std::string> Type_List;
  std::vector<std::string> BufferedMode_List;
  std::vector<std::string> BaudRate_List;
  std::vector<std::string> DataBits_List;
  std::vector<std::string> StopBits_List;
  std::vector<std::string> ParityBit_List;
  std::vector<std::string> FlowControl_List;
  std::vector<std::string> Title_List;

  static const TSettingsSection& Section();
};

}  // namespace castra
