#include "Clients/common/AlarmRequests.h"

#include <utility>
#include <vector>

#include "Clients/common/ClientRequests.h"
#include "kovel/KovelTools.h"

namespace castra::client {

namespace {

using TElements = std::vector<std::pair<const char*, std::string>>;

// One ALARM command with its request elements in order.
bool AlarmCommand(const std::string& Host, int Port, const char* Command,
                  const TElements& Elements) {
  try {
    kovel::Lines request, reply;
    kovel::BuildCmdSkel("ALARM", Command, request, false);
    for (const auto& [name, value] : Elements) kovel::AddRequestNode(name, value, request);
    std::string usedDB, errorText;
    return PerformKOVELCmd(nullptr, Host, Port, request, reply, usedDB, errorText, true);
  } catch (...) {
    return false;
  }
}

const char* OnOff(bool On) { return On ? "ON" : "OFF"; }

}  // namespace

bool NVSyncClock(const std::string& Host, int Port, const std::string& UID) {
  return AlarmCommand(Host, Port, "SyncClock", {{"UID", UID}});
}

bool NVEraseConfig(const std::string& Host, int Port, const std::string& UID) {
  return AlarmCommand(Host, Port, "EraseConfig", {{"UID", UID}});
}

bool NVResetAlarm(const std::string& Host, int Port, const std::string& UID) {
  return AlarmCommand(Host, Port, "ResetAlarm", {{"UID", UID}});
}

bool NVFetchAlarm(const std::string& Host, int Port, const std::string& UID) {
  return AlarmCommand(Host, Port, "FetchAlarm", {{"UID", UID}});
}

bool NVStoreMessage(const std::string& Host, int Port, const std::string& UID,
                    const std::string& Message) {
  return AlarmCommand(Host, Port, "StoreMessage", {{"UID", UID}, {"Message", Message}});
}

bool NVAllAlarmLostConnectionReset(const std::string& Host, int Port) {
  return AlarmCommand(Host, Port, "AllAlarmLostConnectionReset", {});
}

bool NVFetchAndUpdateAlarm(const std::string& Host, int Port, const std::string& UID,
                           const TAlarmSignals& S) {
  return AlarmCommand(Host, Port, "FetchAndUpdateAlarm",
                      {{"UID", UID},
                       {"Red", OnOff(S.Red)},
                       {"Yellow", OnOff(S.Yellow)},
                       {"Green", OnOff(S.Green)},
                       {"BlinkingRed", OnOff(S.BlinkingRed)},
                       {"BlinkingYellow", OnOff(S.BlinkingYellow)},
                       {"BlinkingGreen", OnOff(S.BlinkingGreen)},
                       {"Beep1", OnOff(S.Beep1)},
                       {"Beep2", OnOff(S.Beep2)}});
}

}  // namespace castra::client
