/*
 * Turns a device record into the dialog's fields and back, and makes edited lists out of a list
 * last read. Each edit works on a copy, so the caller's list stays as it was, also when a position
 * is refused. The record holds the port and the two switches as text: the port is parsed on the
 * way to the dialog and printed again on the way back, and the switches travel as "True" and
 * "False".
 */
#include "Clients/Vesper/DeviceList.h"

#include <charconv>

#include <utility>

namespace vesper {

namespace {

const char* TrueFalse(bool On) { return On ? "True" : "False"; }

// Writes the dialog's fields into Device (the type always from the index).
void Fill(TAlarmDevice& D, const TDeviceFields& F) {
  // An index outside 0 to 2, such as -1, becomes 2, VUROVURE, so DeviceTypes is not read past its
  // ends.
  const int type = F.TypeIndex >= 0 && F.TypeIndex < 3 ? F.TypeIndex : 2;
  D.Enabled = TrueFalse(F.Enabled);
  D.Type = DeviceTypes[type];
  D.Name = F.Name;
  D.Group = F.Group;
  D.IsSystemAlertDevice = TrueFalse(F.SystemAlert);
  D.HostName = F.HostName;
  D.PortNumber = std::to_string(F.Port);
}

void Check(const TAlarmDeviceList& List, int Position) {
  if (Position < 0 || Position >= static_cast<int>(List.Devices.size()))
    throw EDeviceListError("device " + std::to_string(Position + 1) + " not found");
}

}  // namespace

TDeviceFields FieldsOf(const TAlarmDevice& R, const TDeviceFields& Previous) {
  TDeviceFields f = Previous;
  int port = 0;
  const char* end = R.PortNumber.data() + R.PortNumber.size();
  auto [p, ec] = std::from_chars(R.PortNumber.data(), end, port);
  // from_chars stops at the first character it cannot use, so "80a" leaves p before end and is
  // refused, not read as 80.
  if (R.PortNumber.empty() || ec != std::errc() || p != end)
    throw EDeviceListError("'" + R.PortNumber + "' is not a valid integer value");
  f.Enabled = R.Enabled == "True";
  for (int i = 0; i < 3; ++i) {
    if (R.Type == DeviceTypes[i]) f.TypeIndex = i;
  }
  f.Name = R.Name;
  f.Group = R.Group;
  f.HostName = R.HostName;
  f.SystemAlert = R.IsSystemAlertDevice == "True";
  f.Port = port;
  return f;
}

TAlarmDeviceList WithDeviceAdded(const TAlarmDeviceList& List, const TDeviceFields& Fields) {
  TAlarmDeviceList out = List;
  TAlarmDevice d;
  Fill(d, Fields);
  out.Devices.push_back(std::move(d));
  return out;
}

TAlarmDeviceList WithDeviceChanged(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields) {
  Check(List, Position);
  TAlarmDeviceList out = List;
  // Fill leaves the elements the dialog does not show, UID and LostConnection among them, as the
  // copied record has them.
  Fill(out.Devices[Position], Fields);
  return out;
}

TAlarmDeviceList WithDevicesRemoved(const TAlarmDeviceList& List, const std::set<int>& Positions) {
  // Every position is checked before the copy is made, so one bad position refuses the whole
  // removal.
  for (int p : Positions) Check(List, p);
  TAlarmDeviceList out = List;
  out.Devices.clear();
  for (int i = 0; i < static_cast<int>(List.Devices.size()); ++i) {
    if (Positions.count(i) == 0) out.Devices.push_back(List.Devices[i]);
  }
  return out;
}

bool SameDevice(const TAlarmDevice& A, const TAlarmDevice& B) {
  if (A.Name == B.Name) return true;
  // Two devices without a host are not taken for one, even on equal ports.
  return !A.HostName.empty() && A.HostName == B.HostName && A.PortNumber == B.PortNumber;
}

bool IsDottedIPv4(const std::string& Text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    // At most three digits are taken: in "1234" the 4 is left standing and fails the test for a
    // dot.
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < 3) {
      value = value * 10 + (Text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return false;
    ++parts;
    if (i == Text.size()) return parts == 4;
    if (Text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

}  // namespace vesper
