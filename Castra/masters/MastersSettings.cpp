/*
 * Maps the keys of the Masters section to the struct's fields, with a default text for each, in
 * one table built at the first call.
 */
#include "Castra/masters/MastersSettings.h"

namespace castra {

const TSettingsSection& TMastersSettings::Section() {
  using S = TMastersSettings;
  static const TSettingsSectionOf<S> section("Masters", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"MasterFile", &S::MasterFile, "/masters.xml", TSettingDefault::InFolder},
      {"XMLSessionPool", &S::XMLSessionPool, "4"},
  });
  return section;
}

}  // namespace castra
