/*
 * Describes the configuration sections of the two radio services as tables of key, member and
 * default text. Each Section function wraps its table in a static object built on first use, which
 * the language makes thread-safe.
 */
#include "Castra/radio/RadioSettings.h"

#include <utility>

namespace castra {

namespace {

// A template because the member pointers are typed by S; a key added here appears in both
// sections.
template <class S>
std::vector<TSettingKey<S>> RadioKeys() {
  return {
      {"AutoOnline", &S::AutoOnline, "False"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"COMPort", &S::COMPort, ""},
      {"COMTimeOut", &S::COMTimeOut, "10000"},
      {"UseEventFrame", &S::UseEventFrame, "True"},
      {"EventFrameLog", &S::EventFrameLog, "False"},
      {"ATCommandMaxRetry", &S::ATCommandMaxRetry, "2"},
      {"UseTDCPEvent", &S::UseTDCPEvent, "True"},
  };
}

}  // namespace

const TSettingsSection& TXBeeSettings::Section() {
  static const TSettingsSectionOf<TXBeeSettings> section("XBEE", RadioKeys<TXBeeSettings>());
  return section;
}

const TSettingsSection& TZBSettings::Section() {
  static const TSettingsSectionOf<TZBSettings> section("ZB", RadioKeys<TZBSettings>());
  return section;
}

}  // namespace castra
