/*
 * Ties each key of the Mail section to its field in TMailFileSettings, together with the default
 * that applies to it, written as text for numbers and booleans too.
 */
#include "Castra/mail/MailSettings.h"

namespace castra {

const TSettingsSection& TMailFileSettings::Section() {
  using S = TMailFileSettings;
  // Built once, on the first call, even when threads arrive together; the reference handed out
  // stays valid until the program ends, so callers need not copy it.
  static const TSettingsSectionOf<S> section("Mail", {
      {"AutoOnline", &S::AutoOnline, "False"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"MyMailAddress", &S::MyMailAddress, "castra@localhost"},
      {"SMTPServerHost", &S::SMTPServerHost, "smtp_server_name"},
      {"SMTPServerPort", &S::SMTPServerPort, "25"},
      {"SMTPUserName", &S::SMTPUserName, "smtp_account_name"},
      {"POPServerHost", &S::POPServerHost, "pop3_server_name"},
      {"POPServerPort", &S::POPServerPort, "110"},
      {"POPUserName", &S::POPUserName, "pop_account_name"},
      {"POPPassword", &S::POPPassword, "mbx_login_secret_xyz"},
      {"UseMailCheck", &S::UseMailCheck, "False"},
      {"UseNewMailEvent", &S::UseNewMailEvent, "False"},
      {"SearchListLimit", &S::SearchListLimit, "5000"},
      {"JobExecTimerInterval", &S::MailCommandExecTimerInterval, "5", TSettingDefault::Text, "MailCommandExecTimerInterval"},
  });
  return section;
}

}  // namespace castra
