// COUNTER's section of the configuration file, Class/Counter.
#pragma once

#include "Castra/data/DatabaseSettings.h"

namespace castra {

struct TCounterSettings : TDatabaseSettings {
  static const TSettingsSection& Section();
};

}  // namespace castra
