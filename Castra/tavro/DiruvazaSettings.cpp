/*
 * Ties each key of the DIRUVAZA section to the settings field it fills and to its default text, in
 * one table that is built on the first call and shared by later ones.
 */
#include "Castra/tavro/DiruvazaSettings.h"

namespace castra {

const TSettingsSection& TDiruvazaSettings::Section() {
  using S = TDiruvazaSettings;
  static const TSettingsSectionOf<S> section("DIRUVAZA", {
      {"AutoOnline", &S::AutoOnline, "False"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"COMPort", &S::COMPort, ""},
      {"AutoRestartCOMPort", &S::AutoRestartCOMPort, "False"},
      {"SysfsRoot", &S::SysfsRoot, "/sys"},
      {"RestartWaitTime", &S::RestartWaitTime, "10000"},
      {"ReadIdleGap", &S::ReadIdleGap, "20"},
      {"ReopenInterval", &S::ReopenInterval, "3000"},
  });
  return section;
}

}  // namespace castra
