// The alarm device list as Vesper edits it: the dialog's fields of a
// device, and the lists that adding, changing or removing devices make of
// the list last read (castra::client::TAlarmDeviceList). The request that
// stores a list is the ALARM request file's; these only edit.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

#include "Clients/common/AlarmRequests.h"

namespace vesper {

using castra::client::TAlarmDevice;
using castra::client::TAlarmDeviceList;

// The device types, in the order of the dialog's radio group.
inline constexpr const char* DeviceTypes[] = {"RUNDLE", "PULSOR", "VUROVURE"};

// What the device dialog edits.
struct TDeviceFields {
  bool Enabled = true;
  int TypeIndex = 2;  // into DeviceTypes
  std::string Name;
  std::string Group = "Server";
  bool SystemAlert = true;
  std::string HostName;
  int Port = 27103;
};

// A device's fields for the dialog. TypeIndex keeps Previous's for a type
// other than the three. Raises EDeviceListError for a PortNumber that is
// not a decimal integer.
TDeviceFields FieldsOf(const TAlarmDevice& Device, const TDeviceFields& Previous);

class EDeviceListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// List changed as each says, its stamp and Document kept. Positions count
// the devices from 0; one that is not there raises EDeviceListError
// ("device N not found", N counting from 1).
TAlarmDeviceList WithDeviceAdded(const TAlarmDeviceList& List, const TDeviceFields& Fields);
TAlarmDeviceList WithDeviceChanged(const TAlarmDeviceList& List, int Position, const TDeviceFields& Fields);
TAlarmDeviceList WithDevicesRemoved(const TAlarmDeviceList& List, const std::set<int>& Positions);

// Whether two reads of the device file show the same device: the same
// name (the dialog keeps names unique), or the same host and port (a
// device renamed in between is still there).
bool SameDevice(const TAlarmDevice& A, const TAlarmDevice& B);

// "a.b.c.d" with four decimal numbers from 0 to 255 (one to three digits).
bool IsDottedIPv4(const std::string& Text);

}  // namespace vesper
