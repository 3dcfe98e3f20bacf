// The ALARM requests of the alarm device tools: one device command each,
// addressed by the device's run-time UID (GetAlarmDeviceList shows it). A
// device that does not answer gives a failure (the server marks it as
// lost).
#pragma once

#include <string>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// ALARM SyncClock, EraseConfig, ResetAlarm or FetchAlarm (the command
// named) of the device UID.
TRequestOutcome AlarmDeviceCommand(const TServerLink& Link, const char* Command, const std::string& UID);
// ALARM StoreMessage.
TRequestOutcome StoreMessage(const TServerLink& Link, const std::string& UID, const std::string& Message);
// ALARM AllAlarmLostConnectionReset.
TRequestOutcome AllAlarmLostConnectionReset(const TServerLink& Link);

// --- Going: the host and port forms the alarm tool still calls; each is
// true only when the reply's Result is "Success". ---

// ALARM SyncClock: the device's clock set to the server's own time.
bool NVSyncClock(const std::string& Host, int Port, const std::string& UID);
// ALARM EraseConfig: the settings the device keeps in its ROM erased.
bool NVEraseConfig(const std::string& Host, int Port, const std::string& UID);
// ALARM ResetAlarm: the device's message display reset.
bool NVResetAlarm(const std::string& Host, int Port, const std::string& UID);
// ALARM FetchAlarm: the device's signal state read into the server's table.
bool NVFetchAlarm(const std::string& Host, int Port, const std::string& UID);
// ALARM StoreMessage: Message shown on the device's display (the server
// pads it to the display's 32 characters).
bool NVStoreMessage(const std::string& Host, int Port, const std::string& UID,
                    const std::string& Message);
// ALARM AllAlarmLostConnectionReset: every device's connection-lost mark
// cleared.
bool NVAllAlarmLostConnectionReset(const std::string& Host, int Port);

// The eight signals of a device, each sent as "ON" or "OFF".
struct TAlarmSignals {
  bool Red = false, Yellow = false, Green = false;
  bool BlinkingRed = false, BlinkingYellow = false, BlinkingGreen = false;
  bool Beep1 = false, Beep2 = false;
};
// ALARM FetchAndUpdateAlarm: the device's signals set to Signals.
TRequestOutcome FetchAndUpdateAlarm(const TServerLink& Link, const std::string& UID, const TAlarmSignals& Signals);
// Going: as above, on host and port.
bool NVFetchAndUpdateAlarm(const std::string& Host, int Port, const std::string& UID,
                           const TAlarmSignals& Signals);

}  // namespace castra::client
