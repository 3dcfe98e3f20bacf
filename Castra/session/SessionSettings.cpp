/*
 * Ties each name in the Session section to its field and default text, in one table built at the
 * first call and shared afterwards.
 */
#include "Castra/session/SessionSettings.h"

namespace castra {

const TSettingsSection& TSessionSettings::Section() {
  using S = TSessionSettings;
  static const TSettingsSectionOf<S> section("Session", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"MaxSessionCount", &S::MaxSessionCount, "99"},
      {"ExpirationTime", &S::ExpirationTime, "600"},
  });
  return section;
}

}  // namespace castra
