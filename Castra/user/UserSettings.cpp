/*
 * Ties each key of the User section to the settings field it fills and to a default text, in one
 * table that is built on first use and shared by later calls.
 */
#include "Castra/user/UserSettings.h"

namespace castra {

const TSettingsSection& TUserSettings::Section() {
  using S = TUserSettings;
  static const TSettingsSectionOf<S> section("User", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"DatabaseFile", &S::DatabaseFile, "/USER.IB", TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, "10"},
      {"DelayTimeOut", &S::DelayTimeOut, "600"},
      {"DataFolder", &S::DataFolder, "/Users", TSettingDefault::InFolder},
      {"DuplicateHostList", &S::DuplicateHostList, ""},
  });
  return section;
}

}  // namespace castra
