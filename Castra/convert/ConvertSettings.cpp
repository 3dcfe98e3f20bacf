/*
 * Builds CONVERT's settings section once, on first call; the configuration finds its values by
 * this object's address.
 */
#include "Castra/convert/ConvertSettings.h"

namespace castra {

const TSettingsSection& TConvertSettings::Section() {
  static const TSettingsSectionOf<TConvertSettings> section("Convert", DatabaseKeys<TConvertSettings>("/CONVERT.IB", "3"));
  return section;
}

}  // namespace castra
