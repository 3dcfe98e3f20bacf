// The alarm device list as Vesper reads and changes it: the records of the
// last GetAlarmDeviceList reply, and the ReplaceAlarmDeviceList requests
// that add, change or remove records of that reply. Every request is built
// on a fresh parse of the cached reply and written with the XML writer, so
// typed texts with "&", "<" or quotes reach the device file as typed.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kovel/Lines.h"

namespace vesper {

// The device types, in the order of the dialog's radio group.
inline constexpr const char* DeviceTypes[] = {"RUNDLE", "PULSOR", "VUROVURE"};

// One Item of AlarmDeviceList; a missing element reads as "".
struct TDeviceRecord {
  std::string Enabled, Type, Name, Group, IsSystemAlertDevice, HostName, PortNumber;
  std::string LostConnection, UID;  // run-time fields of the running module
};

// The records of a cached reply in document order. Raises
// kovel::EXMLDocError when the lines do not parse.
std::vector<TDeviceRecord> ReadDeviceRecords(const kovel::Lines& CachedList);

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

// A record's fields for the dialog. TypeIndex keeps Previous's for a type
// other than the three. Raises EDeviceListError for a PortNumber that is
// not a decimal integer.
TDeviceFields FieldsOf(const TDeviceRecord& Record, const TDeviceFields& Previous);

class EDeviceListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ALARM ReplaceAlarmDeviceList (delete_cache="yes", LastUpdate) carrying
// the cached list's AlarmDeviceList changed as each function says.
// Positions count the Items from 0. They raise kovel::EXMLDocError for a
// cached list that does not parse, EDeviceListError for a position that
// is not there.
kovel::Lines AddDeviceRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                              const TDeviceFields& Fields);
kovel::Lines ModifyDeviceRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                                 int Position, const TDeviceFields& Fields);
kovel::Lines RemoveDevicesRequest(const kovel::Lines& CachedList, const std::string& LastUpdate,
                                  const std::set<int>& Positions);

// A typed text as it may go into a document: control characters, which
// XML cannot carry, are dropped.
std::string DocumentText(const std::string& Typed);

// "a.b.c.d" with four decimal numbers from 0 to 255 (one to three digits).
bool IsDottedIPv4(const std::string& Text);

}  // namespace vesper
