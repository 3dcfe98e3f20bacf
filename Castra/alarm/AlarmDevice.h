// The ALARM module's device table: one record per device that the alarm
// device file lists as enabled, in file order, each with the run-time
// identifier given at the module's start, its lost connection mark and its
// master alarm states.
//
// The table's entries are made only when the module starts; the run-time
// fields change under the module's device lock. Handlers hold the table by
// shared ownership, so a stop of the module never frees it under a command
// that still runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Castra/alarm/AlarmProtocol.h"

namespace castra {

// One alarm device (a signal tower) as ALARM keeps it in its device table.
struct TAlarmDeviceRecord {
  std::string UID;
  std::string DeviceType;
  std::string Name;
  std::string Group;
  bool IsSystemAlertDevice = false;
  std::string HostName;
  int PortNumber = 0;
  // Empty while the device counts as reachable; else the time of the failed
  // exchange, "yyyy/mm/dd hh:nn:ss".
  std::string LostConnectionTimeStamp;
  std::string CurrentMasterAlarm = "UNKNOWN";
  std::string PreviousMasterAlarm = "UNKNOWN";

  bool Lost() const { return !LostConnectionTimeStamp.empty(); }
  alarm::TDeviceAddress Address() const { return {HostName, std::to_string(PortNumber)}; }
};

class TAlarmDeviceTable {
 public:
  std::vector<TAlarmDeviceRecord> Devices;

  // The device of that UID, letter case not counting; nullptr when none.
  TAlarmDeviceRecord* FindUID(std::string_view UID);
};

// Names and UIDs compare without regard to (ASCII) letter case.
bool SameAlarmText(std::string_view A, std::string_view B);

// What a command notes of a device before it talks to it outside the lock.
struct TAlarmTarget {
  std::string UID;
  std::string DeviceType;
  std::string Name;
  alarm::TDeviceAddress Address;
};

TAlarmTarget TargetOf(const TAlarmDeviceRecord& Device);

// The names of the devices whose exchange failed in one command, each once,
// in the order they failed.
class TErrorDeviceList {
 public:
  void Add(const std::string& Name);
  bool Empty() const { return FNames.empty(); }
  const std::vector<std::string>& Names() const { return FNames; }

 private:
  std::vector<std::string> FNames;
};

}  // namespace castra
