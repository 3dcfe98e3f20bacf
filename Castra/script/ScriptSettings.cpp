/*
 * Ties each key of the Script section to its field in TScriptSettings and to its default text, in
 * one table.
 */
#include "Castra/script/ScriptSettings.h"

namespace castra {

const TSettingsSection& TScriptSettings::Section() {
  using S = TScriptSettings;
  // Built at the first call and shared by later ones; the ScriptFolder default carries the extra
  // InFolder mark.
  static const TSettingsSectionOf<S> section("Script", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"ScriptFolder", &S::ScriptFolder, "/Scripts", TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, "16"},
      {"UsePeriodicTimer", &S::UsePeriodicTimer, "True"},
      {"AllowedPeerHosts", &S::AllowedPeerHosts, "*"},
      {"ForkResultLifetime", &S::ForkResultLifetime, "86400"},
      {"LostHostRetrySeconds", &S::LostHostRetrySeconds, "60"},
  });
  return section;
}

}  // namespace castra
