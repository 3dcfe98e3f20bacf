/*
 * Ties the Alarm section's keys to TAlarmSettings members and their default texts in one static
 * table, built on the first call of Section() and returned by reference to later callers.
 */
#include "Castra/alarm/AlarmSettings.h"

namespace castra {

const TSettingsSection& TAlarmSettings::Section() {
  using S = TAlarmSettings;
  static const TSettingsSectionOf<S> section("Alarm", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"AlarmDeviceFile", &S::AlarmDeviceFile, "/alarmdevice.xml", TSettingDefault::InFolder},
      {"UseErrorEventScript", &S::UseErrorEventScript, "False"},
      {"AltCommmandChar", &S::AltCommmandChar, "False"},
  });
  return section;
}

}  // namespace castra
