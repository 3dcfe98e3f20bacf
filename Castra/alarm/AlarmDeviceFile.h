// The alarm device file ("alarmdevice.xml"): an XML file declared
// Shift_JIS whose AlarmDeviceList holds one Item per device (Enabled, Type,
// Name, Group, IsSystemAlertDevice, HostName, PortNumber) and whose
// LastUpdate stamps the last change for the writers' optimistic check.
//
// The file is always replaced whole (a temporary file renamed over it), so
// a reader without the file lock sees the old file or the new one, never a
// half-written one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/alarm/AlarmDevice.h"
#include "kovel/FileMark.h"
#include "kovel/Lines.h"

namespace castra {

// The 16 lines of a new device file: one disabled PULSOR item.
const kovel::Lines& DefaultAlarmDeviceFile();

// Writes the default file with LastUpdate set to now. Raises what the
// write raises.
void CreateDefaultAlarmDeviceFile(const std::string& Path);

// Reads and parses the file; raises with the reader's or parser's reason.
// Mark, when given, gets the mark of the file read.
void LoadAlarmDeviceFile(const std::string& Path, pugi::xml_document& Doc, kovel::TFileMark* Mark = nullptr);
// Replaces the file with Doc atomically, in bytes that load again
// (kovel::SaveFileBytes); raises when it cannot. Expected, when given, is
// the mark of the file Doc was read from: only that one is replaced
// (kovel::EFileChanged otherwise).
void SaveAlarmDeviceFile(const std::string& Path, const pugi::xml_document& Doc,
                         const kovel::TFileMark* Expected = nullptr);

// The device records of a loaded file, each with a new UID: the items whose
// Enabled is exactly "True" and whose Name is not empty, the first of each
// name (letter case not counting); Warn gets the text of each name skipped
// as a repeat. A PortNumber that is not a whole number raises.
std::vector<TAlarmDeviceRecord> ReadAlarmDevices(const pugi::xml_document& Doc,
                                             const std::function<void(const std::string&)>& Warn);

// The run-time elements GetAlarmDeviceList with with_cache adds to items.
const std::vector<const char*>& AlarmCacheElements();

}  // namespace castra
