// The ALARM requests of the alarm device tools: one device command each,
// addressed by the device's run-time UID (GetAlarmDeviceList shows it).
// Each call opens its own enciphered connection, sends one command built
// with the XML writer and is true only when the reply's Result is
// "Success"; none raises. A device that does not answer gives false (the
// server marks it as lost).
#pragma once

#include <string>

namespace castra::client {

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
bool NVFetchAndUpdateAlarm(const std::string& Host, int Port, const std::string& UID,
                           const TAlarmSignals& Signals);

}  // namespace castra::client
