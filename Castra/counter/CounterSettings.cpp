#include "Castra/counter/CounterSettings.h"

namespace castra {

const TSettingsSection& TCounterSettings::Section() {
  using S = TCounterSettings;
  static const TSettingsSectionOf<S> section("Counter", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"DatabaseFile", &S::DatabaseFile, "/COUNTER.IB", TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, "10"},
  });
  return section;
}

}  // namespace castra
