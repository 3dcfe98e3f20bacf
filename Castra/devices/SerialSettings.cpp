/*
 * Describes the Serial settings as tables that tie element names to members of the struct: single
 * values in the section itself, and the ports through the list from ItemList.
 */
#include "Castra/devices/SerialSettings.h"

namespace castra {

namespace {

// Each row fills one of the parallel vectors, so a port's values share one index across all of
// them; a new column needs both a vector and a row.
TSettingList<TSerialSettings> ItemList() {
  return {
    "DeviceList",
    "COMPort",
    nullptr,
    {
        {"COMPort", &TSerialSettings::COMPort_List},
        {"Type", &TSerialSettings::Type_List},
        {"BufferedMode", &TSerialSettings::BufferedMode_List},
        {"BaudRate", &TSerialSettings::BaudRate_List},
        {"DataBits", &TSerialSettings::DataBits_List},
        {"StopBits", &TSerialSettings::StopBits_List},
        {"ParityBit", &TSerialSettings::ParityBit_List},
        {"FlowControl", &TSerialSettings::FlowControl_List},
        {"Title", &TSerialSettings::Title_List},
    }};
}

}  // namespace

const TSettingsSection& TSerialSettings::Section() {
  using S = TSerialSettings;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const TSettingsSectionOf<S> section("Serial", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"StringBufferLimit", &S::StringBufferLimit, "10000"},
      {"ReopenInterval", &S::ReopenInterval, "3000"},
      {"FaxCommand", &S::FaxCommand, ""},
      {"FaxTimeout", &S::FaxTimeout, "120"},
  }, ItemList());
  return section;
}

}  // namespace castra
