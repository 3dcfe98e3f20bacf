/*
 * Finds devices by UID and collects the names of failed ones without repeats, both through one
 * comparison that ignores letter case.
 */
#include "Castra/alarm/AlarmDevice.h"

#include "kovel/StringLists.h"

namespace castra {

bool SameAlarmText(std::string_view A, std::string_view B) {
  // Comparing the lengths first spares building two upper-case copies for texts that cannot match.
  return A.size() == B.size() && kovel::XmtUpperCase(A) == kovel::XmtUpperCase(B);
}

TAlarmDeviceRecord* TAlarmDeviceTable::FindUID(std::string_view UID) {
  for (auto& d : Devices) {
    if (SameAlarmText(d.UID, UID)) return &d;
  }
  return nullptr;
}

TAlarmTarget TargetOf(const TAlarmDeviceRecord& Device) {
  return {Device.UID, Device.DeviceType, Device.Name, Device.Address()};
}

void TErrorDeviceList::Add(const std::string& Name) {
  for (const auto& n : FNames) {
    if (SameAlarmText(n, Name)) return;
  }
  FNames.push_back(Name);
}

}  // namespace castra
