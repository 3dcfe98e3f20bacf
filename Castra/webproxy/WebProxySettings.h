// WEBPROXY's section of the configuration file, Class/WebProxy. The
// gateway has no repeater: a page that finds it offline gets no answer.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TWebProxySettings {
  bool AutoOnline = false;
  // The folder static files are served from.
  std::string PubRoot;
  // One log line per HTTP request and relayed answer.
  bool DetailLog = false;
  // Where relayed requests go when the session names no server, and the
  // port of the protocol listener there.
  std::string AppServerHost;
  int32_t AppServerPort = 27101;
  // Only the enciphered relay "/command/skovel" is served.
  bool CryptCommandOnly = true;
  // The HTTP listener's connection limit (0: its built-in one).
  int32_t MaxConnections = 0;
  // MiB that the HTTP requests in flight may hold together (0: no budget).
  int32_t PayloadBudget = 0;
  // A relayed request must carry a live session.
  bool ValidateSessionToken = true;
  int32_t HTTPServerPort = 80;
  // The JSON interface and the page proxy "/proxy" are served.
  bool UseScriptWebAPI = true;
  bool UseAjaxProxy = true;
  // Hosts the gateway's HTTP fetches may reach (comma list; empty: any).
  std::string FetchAllowedHosts;

  static const TSettingsSection& Section();
};

}  // namespace castra
