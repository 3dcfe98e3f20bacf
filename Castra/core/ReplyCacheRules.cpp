#include "Castra/core/ReplyCacheRules.h"

namespace castra {

namespace {

struct TRuleEntry {
  const char* Class;
  const char* Command;  // "*": every command of the class not listed before
  TCacheRule Rule;
};

constexpr TCacheRule kNone{};

// Searched in order; the first entry of the class that names the command,
// or its "*" entry, holds.
const TRuleEntry kRules[] = {
    {"USER", "GetUser", {TCacheAction::Serve, true, "", true}},
    {"USER", "ReplaceUser", {TCacheAction::DropAround, true, "", false}},
    {"USER", "DeleteUser", {TCacheAction::DropAround, true, "", false}},
    {"USER", "DelayCommit", {TCacheAction::DropAfter, true, "", false}},
    {"USER", "DelayRollback", {TCacheAction::DropAfter, true, "", false}},
    {"ALARM", "GetCachedAlarmList", {TCacheAction::Serve, false, "CACHEDALARMLIST", true}},
    {"ALARM", "FindDeviceByName", kNone},
    {"ALARM", "FindDeviceNameByHost", kNone},
    {"ALARM", "GetAlarmDeviceFileName", kNone},
    {"ALARM", "GetAlarmDeviceList", kNone},
    {"ALARM", "AllAlarmOFF", kNone},
    {"ALARM", "*", {TCacheAction::DropAfter, false, "CACHEDALARMLIST", false}},
};

}  // namespace

TCacheRule FindCacheRule(std::string_view UpperClass, std::string_view Command) {
  for (const auto& e : kRules) {
    if (UpperClass != e.Class) continue;
    if (Command == e.Command || std::string_view(e.Command) == "*") return e.Rule;
  }
  return kNone;
}

}  // namespace castra
