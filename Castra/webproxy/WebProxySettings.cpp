/*
 * Ties the keys of the WebProxy section to the TWebProxySettings fields they fill, each with its
 * default as text.
 */
#include "Castra/webproxy/WebProxySettings.h"

namespace castra {

const TSettingsSection& TWebProxySettings::Section() {
  using S = TWebProxySettings;
  // Built on the first call and shared afterwards. These defaults can differ from the struct's
  // own: PayloadBudget is 1024 here, but 0 in a TWebProxySettings made without the section.
  static const TSettingsSectionOf<S> section("WebProxy", {
      {"AutoOnline", &S::AutoOnline, "False"},
      {"PubRoot", &S::PubRoot, "/WebRoot", TSettingDefault::InFolder},
      {"DetailLog", &S::DetailLog, "False"},
      {"AppServerHost", &S::AppServerHost, "localhost"},
      {"AppServerPort", &S::AppServerPort, "27101"},
      {"CryptCommandOnly", &S::CryptCommandOnly, "True"},
      {"MaxConnections", &S::MaxConnections, "0"},
      {"PayloadBudget", &S::PayloadBudget, "1024"},
      {"ValidateSessionToken", &S::ValidateSessionToken, "True"},
      {"HTTPServerPort", &S::HTTPServerPort, "80"},
      {"UseScriptWebAPI", &S::UseScriptWebAPI, "True"},
      {"UseAjaxProxy", &S::UseAjaxProxy, "True"},
      {"FetchAllowedHosts", &S::FetchAllowedHosts, ""},
  });
  return section;
}

}  // namespace castra
