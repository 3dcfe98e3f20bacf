/*
 * Ties each configuration key of the section to its TCsvifSettings member and a text value, in one
 * shared table.
 */
#include "Castra/csvif/CsvifSettings.h"

namespace castra {

const TSettingsSection& TCsvifSettings::Section() {
  using S = TCsvifSettings;
  // Built once, on the first call, and kept until exit, so callers may hold its address.
  static const TSettingsSectionOf<S> section("CSVIF", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"ServerPort", &S::ServerPort, "27102"},
      {"TargetHost", &S::TargetHost, "localhost"},
      {"TargetPort", &S::TargetPort, "27102"},
      {"MaxConnections", &S::MaxConnections, "0"},
      {"SendAllowedHosts", &S::SendAllowedHosts, "*"},
  });
  return section;
}

}  // namespace castra
