/*
 * Ties the keys of the Oracle section to the members of TOracleSettings, each with a default
 * written as text.
 */
#include "Castra/oracle/OracleSettings.h"

namespace castra {

const TSettingsSection& TOracleSettings::Section() {
  using S = TOracleSettings;
  // Built on the first call and kept from then on, so the returned reference stays valid.
  static const TSettingsSectionOf<S> section("Oracle", {
      {"AutoOnline", &S::AutoOnline, "False"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"ServerName", &S::ServerName, "hostname:1521/orcl"},
      {"User", &S::User, "username"},
      {"Password", &S::Password, "quinsbar"},
      {"SessionPool", &S::SessionPool, "3"},
      {"Backend", &S::Backend, "odbc"},
      {"ConnectString", &S::ConnectString, ""},
      {"DelayTimeOut", &S::DelayTimeOut, "600"},
  });
  return section;
}

}  // namespace castra
