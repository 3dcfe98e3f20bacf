/*
 * Builds the Counter section's key table once, on first use, from the shared database keys.
 */
#include "Castra/counter/CounterSettings.h"

namespace castra {

const TSettingsSection& TCounterSettings::Section() {
  static const TSettingsSectionOf<TCounterSettings> section("Counter", DatabaseKeys<TCounterSettings>("/COUNTER.IB", "10"));
  return section;
}

}  // namespace castra
