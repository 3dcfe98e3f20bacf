// CONVERT's section of the configuration file, Class/Convert.
#pragma once

#include "Castra/data/DatabaseSettings.h"

namespace castra {

struct TConvertSettings : TDatabaseSettings {
  static const TSettingsSection& Section();
};

}  // namespace castra
