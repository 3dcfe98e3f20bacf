// The ALARM requests of the alarm device tools: one device command each,
// addressed by the device's run-time UID (GetAlarmDeviceList shows it). A
// device that does not answer gives a failure (the server marks it as
// lost).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// ALARM SyncClock, EraseConfig, ResetAlarm or FetchAlarm (the command
// named) of the device UID.
TRequestOutcome AlarmDeviceCommand(const TServerLink& Link, const char* Command, const std::string& UID);
// ALARM StoreMessage.
TRequestOutcome StoreMessage(const TServerLink& Link, const std::string& UID, const std::string& Message);
// ALARM AllAlarmLostConnectionReset.
TRequestOutcome AllAlarmLostConnectionReset(const TServerLink& Link);

// The eight signals of a device, each sent as "ON" or "OFF".
struct TAlarmSignals {
  bool Red = false, Yellow = false, Green = false;
  bool BlinkingRed = false, BlinkingYellow = false, BlinkingGreen = false;
  bool Beep1 = false, Beep2 = false;
};
// ALARM FetchAndUpdateAlarm: the device's signals set to Signals.
TRequestOutcome FetchAndUpdateAlarm(const TServerLink& Link, const std::string& UID, const TAlarmSignals& Signals);

// One Item of the alarm device file as GetAlarmDeviceList gives it; a
// missing element reads as "". LostConnection and UID are the running
// module's own fields (with_cache="yes" adds them), never stored.
struct TAlarmDevice {
  std::string Enabled, Type, Name, Group, IsSystemAlertDevice, HostName, PortNumber;
  std::string LostConnection, UID;
  // The Item of the list this device was read from (its place among the
  // Items, from 0); -1 for a device to add.
  int Source = -1;
};

// The device file: its stamp, its devices, and the Document block as it
// came, which a replace sends back with the devices put in (so what the
// file holds beside them, and elements of an Item this program does not
// know, are kept).
struct TAlarmDeviceList {
  std::string LastUpdate;  // Reply/LastUpdate: the stamp a replace names
  std::vector<TAlarmDevice> Devices;
  std::shared_ptr<const pugi::xml_document> Document;
};
// ALARM GetAlarmDeviceList, with_cache="yes" or "no".
TRequestResult<TAlarmDeviceList> GetAlarmDeviceList(const TServerLink& Link, bool WithCache);

// ALARM ReplaceAlarmDeviceList (delete_cache="yes", LastUpdate = List's)
// with List's Document, its AlarmDeviceList holding List.Devices in
// order: a device read from the list keeps its Item with the seven file
// fields set (an element it lacks is added only when not empty), a new
// one is an Item of the seven in the file's order. Texts go as typed
// through the XML writer; control characters, which XML cannot carry,
// are dropped. The server refuses it with "timestamp mismatch error" when
// the file changed after List was read. A list that was not read (no
// Document) is not sent: it fails with "no device list was read".
TRequestOutcome ReplaceAlarmDeviceList(const TServerLink& Link, const TAlarmDeviceList& List);

// The network settings in a device's ROM (ALARM Get/SetNetworkConfig);
// numbers as the reply's texts.
struct TNetworkConfig {
  std::string IP, NetMask, DefaultGatewayIP, Port;
};
TRequestResult<TNetworkConfig> GetNetworkConfig(const TServerLink& Link, const std::string& UID);
TRequestOutcome SetNetworkConfig(const TServerLink& Link, const std::string& UID, const TNetworkConfig& Config);

// Where a device sends its events (ALARM Get/SetCSVIFConfig).
struct TCSVIFConfig {
  std::string Server, Port;
};
TRequestResult<TCSVIFConfig> GetCSVIFConfig(const TServerLink& Link, const std::string& UID);
TRequestOutcome SetCSVIFConfig(const TServerLink& Link, const std::string& UID, const TCSVIFConfig& Config);

// One setting byte of a device's ROM (ALARM Get_<Name>): ConfigValue as
// the reply's hexadecimal text, and the reply's other elements (the eight
// AD*_VALUE limits of ALARM_ADRANGE_EXCEED) by name.
struct TConfigValue {
  std::string Value;
  std::map<std::string, std::string> More;
};
TRequestResult<TConfigValue> GetConfigValue(const TServerLink& Link, const std::string& UID, const std::string& Name);
// ALARM Set_<Name>: ConfigValue (type="hex") as two hexadecimal digits,
// then More in order.
TRequestOutcome SetConfigValue(const TServerLink& Link, const std::string& UID, const std::string& Name, int Byte,
                               const std::vector<kovel::TNameValue>& More = {});

// AD1_LOW to AD4_LOW, then AD1_HIGH to AD4_HIGH.
inline constexpr const char* RangeCheckRunFlagNames[8] = {"AD1_LOW",  "AD2_LOW",  "AD3_LOW",  "AD4_LOW",
                                                          "AD1_HIGH", "AD2_HIGH", "AD3_HIGH", "AD4_HIGH"};
using TRangeCheckRunFlags = std::array<bool, 8>;
// ALARM GetADRangeCheckRunFlag: each flag "ON" or not.
TRequestResult<TRangeCheckRunFlags> GetADRangeCheckRunFlag(const TServerLink& Link, const std::string& UID);
// ALARM UpdateADRangeCheckRunFlag: each flag as "ON" or "OFF".
TRequestOutcome UpdateADRangeCheckRunFlag(const TServerLink& Link, const std::string& UID,
                                          const TRangeCheckRunFlags& Flags);

}  // namespace castra::client
