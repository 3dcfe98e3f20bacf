#include "Castra/convert/ConvertSettings.h"

namespace castra {

const TSettingsSection& TConvertSettings::Section() {
  using S = TConvertSettings;
  static const TSettingsSectionOf<S> section("Convert", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"DatabaseFile", &S::DatabaseFile, "/CONVERT.IB", TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, "3"},
  });
  return section;
}

}  // namespace castra
