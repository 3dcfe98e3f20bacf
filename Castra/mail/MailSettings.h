// MAIL's section of the configuration file, Class/Mail, as the file holds
// it; TMailSvcMod::SettingsFromConfig makes the module's TMailSettings of it.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TMailFileSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  std::string MyMailAddress;
  std::string SMTPServerHost;
  int32_t SMTPServerPort = 0;
  std::string SMTPUserName;
  std::string POPServerHost;
  int32_t POPServerPort = 0;
  std::string POPUserName;
  std::string POPPassword;
  bool UseMailCheck = false;
  // Read at each scan of the command gateway.
  bool UseNewMailEvent = false;
  // The most mails one SearchMail lists.
  int32_t SearchListLimit = 0;
  // Minutes, the key JobExecTimerInterval. The template names this key
  // MailCommandExecTimerInterval; that element stays empty and
  // JobExecTimerInterval follows it.
  int32_t MailCommandExecTimerInterval = 0;

  static const TSettingsSection& Section();
};

}  // namespace castra
