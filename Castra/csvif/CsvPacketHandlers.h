// The packet types of the CSV gateway. Each handler reads its request
// items by title, sends requests to the services of this server
// (in-process, on the calling thread) and appends its result items; it
// reports a failure by raising, and the items it appended before stay.
//
//   COUNTER_GET            COUNTER GetCounterValue (advancing it) -> Value
//   COUNTER_ERASE          COUNTER EraseCounterValue
//   ALARM_BUTTON_PUSH,     the event script of that name with every pair
//   ALARM_DINPUT_CHANGE,   of the packet (and DeviceName, when IPAddress
//   ALARM_ADRANGE_EXCEED   names a reachable alarm device)
//   ALARM_DEVICE_RESET     ALARM ResetAlarm
//   ALARM_DEVICE_UPDATE    ALARM FetchAndUpdateAlarm, StoreMessage,
//                          UpdateDOUTPUT, each when its titles are given
//   ALARM_DEVICE_SYNCCLOCK ALARM SyncClock
//   ALARM_DEVICE_LIST      the devices chosen by UID, Group, Type or Name
//   ALARM_DEVICE_GET       signals, A/D values, inputs and outputs of one
//                          device, by its type
//   TAVRO_DEVICE_GET       the I/O board's values (Info: IO, AD, PWM,
//                          SERVO or ALL)
//   TAVRO_DEVICE_UPDATE    one board command per IO_, PWM_, DUTY_, SERVO_
//                          or POS_ title
//   SCRIPT_EXEC            a script run for a certified session, with the
//                          Key_n/Value_n pairs; its result pairs back
//   DEVICE_MESSAGE         the event script DEVICE_MESSAGE with the
//                          sender's address and the pairs (TCP only)
//
// Texts travel exactly: values handed to scripts and to the board are
// escaped for the request they ride in, and the results that come back
// are unescaped before they become items.
#pragma once

#include <string>

#include "Castra/csvif/CsvText.h"

namespace castra {
class TModuleHost;
}

namespace castra::csvif {

// One packet being handled.
struct TPacketRun {
  TModuleHost& Host;
  TCsvItems& Request;  // the event-script types append DeviceName
  TCsvItems& Result;
  std::string PeerAddress;  // the TCP peer; "" in-process
};

// Whether PacketType (compared exactly) has a handler; DEVICE_MESSAGE,
// which needs its sender's address, counts only WithDeviceMessage.
bool KnownPacketType(const std::string& PacketType, bool WithDeviceMessage);
// Runs the handler of PacketType; raises "PacketType unknown <type>" when
// it has none.
void RunPacketHandler(const std::string& PacketType, TPacketRun& Run, bool WithDeviceMessage);

}  // namespace castra::csvif
