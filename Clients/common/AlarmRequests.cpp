#include "Clients/common/AlarmRequests.h"

namespace castra::client {

namespace {

const char* OnOff(bool On) { return On ? "ON" : "OFF"; }

}  // namespace

TRequestOutcome AlarmDeviceCommand(const TServerLink& Link, const char* Command, const std::string& UID) {
  return Ask(Link, kovel::TSubRequest("ALARM", Command).Elem("UID", UID));
}

TRequestOutcome StoreMessage(const TServerLink& Link, const std::string& UID, const std::string& Message) {
  return Ask(Link, kovel::TSubRequest("ALARM", "StoreMessage").Elems({{"UID", UID}, {"Message", Message}}));
}

TRequestOutcome AllAlarmLostConnectionReset(const TServerLink& Link) {
  return Ask(Link, kovel::TSubRequest("ALARM", "AllAlarmLostConnectionReset"));
}

TRequestOutcome FetchAndUpdateAlarm(const TServerLink& Link, const std::string& UID, const TAlarmSignals& S) {
  return Ask(Link, kovel::TSubRequest("ALARM", "FetchAndUpdateAlarm")
                       .Elems({{"UID", UID},
                               {"Red", OnOff(S.Red)},
                               {"Yellow", OnOff(S.Yellow)},
                               {"Green", OnOff(S.Green)},
                               {"BlinkingRed", OnOff(S.BlinkingRed)},
                               {"BlinkingYellow", OnOff(S.BlinkingYellow)},
                               {"BlinkingGreen", OnOff(S.BlinkingGreen)},
                               {"Beep1", OnOff(S.Beep1)},
                               {"Beep2", OnOff(S.Beep2)}}));
}

// ---------------------------------------------------------------- going

bool NVSyncClock(const std::string& Host, int Port, const std::string& UID) {
  return AlarmDeviceCommand({Host, Port}, "SyncClock", UID).Ok;
}

bool NVEraseConfig(const std::string& Host, int Port, const std::string& UID) {
  return AlarmDeviceCommand({Host, Port}, "EraseConfig", UID).Ok;
}

bool NVResetAlarm(const std::string& Host, int Port, const std::string& UID) {
  return AlarmDeviceCommand({Host, Port}, "ResetAlarm", UID).Ok;
}

bool NVFetchAlarm(const std::string& Host, int Port, const std::string& UID) {
  return AlarmDeviceCommand({Host, Port}, "FetchAlarm", UID).Ok;
}

bool NVStoreMessage(const std::string& Host, int Port, const std::string& UID, const std::string& Message) {
  return StoreMessage({Host, Port}, UID, Message).Ok;
}

bool NVAllAlarmLostConnectionReset(const std::string& Host, int Port) {
  return AllAlarmLostConnectionReset({Host, Port}).Ok;
}

bool NVFetchAndUpdateAlarm(const std::string& Host, int Port, const std::string& UID, const TAlarmSignals& S) {
  return FetchAndUpdateAlarm({Host, Port}, UID, S).Ok;
}

}  // namespace castra::client
