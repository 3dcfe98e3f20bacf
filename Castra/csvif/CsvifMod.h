// CSVIF, the CSV packet gateway. Other systems and the alarm devices send
// it one CSV packet per TCP connection (CsvServer.h, CsvPacket.h); each
// packet type runs its handler (CsvPacketHandlers.h) and is answered with
// a "REPLY" packet whose first two items are ResultStatus ("Success" or
// "Fail") and ErrorMessage. The commands:
//   OverrideModuleConfig  replace the default target of SendPacket
//   GetModuleConfig       the server port and the default target
//   SetReplyTestMode      alter every TCP reply (CsvReplyTestMode.h)
//   SendPacket            send one packet to another CSV server and
//                         answer the items of its reply
//   ExecuteCSVIF          run one packet through the handlers in-process
//                         (every type but DEVICE_MESSAGE)
// Failures are answered "Fail" with an empty ErrorCode.
//
// SendPacket reaches only the hosts of CSVIF/SendAllowedHosts (names or
// addresses separated by commas or blanks, "*" for any, the default),
// whoever asks: a client, a script's perform_csvif, the configured target.
//
// The listener accepts packets from any peer: the alarm devices and the
// systems that send DEVICE_MESSAGE packets rely on it. It caps what a peer
// can hold (CsvServer.h); CSVIF/MaxConnections sets its connection limit
// (0: 512). A packet whose type or lines are no CP932 text, or hold a
// character XML does not allow, is answered "Fail" naming the field and
// the rule before any handler runs, and logged with its peer's address,
// bounded (kovel/RefusalLog.h). SendPacket holds a peer's reply to the
// same rule.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "Castra/csvif/CsvifSettings.h"
#include "Castra/csvif/CsvServer.h"
#include "Castra/csvif/CsvText.h"
#include "Castra/script/PeerSend.h"
#include "kovel/RefusalLog.h"

namespace castra {

class TCSVIFMod : public TServiceModule {
 public:
  // The listener's connection limit when CSVIF/MaxConnections is 0.
  static constexpr int kDefaultMaxConnections = 512;

  TCSVIFMod();
  ~TCSVIFMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TCsvifSettings::Section()}; }
  // Opens the listener on Settings.ServerPort (a port that cannot be
  // opened is logged at level 7, and the module goes online without it).
  void Startup(const TCsvifSettings& Settings, const std::string& OwnerName);
  void Shutdown() override;

  // The port the listener is bound to; 0 while there is none.
  int ListeningPort() const;

  // The packet dispatch of the listener: one request packet to its reply.
  void ProcessCSVIFServerRequest(const csvif::TCsvRequestPacket& Request, csvif::TCsvReplyPacket& Reply);

 private:
  void OverrideModuleConfig(const TRequestView& Request, TReplyWriter& Reply);
  void GetModuleConfig(const TRequestView& Request, TReplyWriter& Reply);
  void SetReplyTestMode(const TRequestView& Request, TReplyWriter& Reply);
  void SendPacket(const TRequestView& Request, TReplyWriter& Reply);
  void ExecuteCSVIF(const TRequestView& Request, TReplyWriter& Reply);

  // The reply items of one packet: "ResultStatus" and "ErrorMessage",
  // then the handler's items. A failure (an unknown type too) is logged as
  // LogName + ":*EXCEPTION* " and answered as a "Fail" status; Failed
  // tells which.
  csvif::TCsvItems RunPacket(const std::string& PacketType, csvif::TCsvItems Request,
                             const std::string& PeerAddress, bool WithDeviceMessage, const char* LogName,
                             bool& Failed);
  void LogFailure(const char* LogName, const std::exception& E) const;

  int FServerPort = 0;
  std::atomic<int> FReplyTestMode{0};
  mutable std::mutex FMutex;  // the target and the listener
  std::string FTargetHost;
  int FTargetPort = 0;
  script::TPeerHostList FSendHosts;
  kovel::TRefusalLog FRefusals;  // packets refused for their text; told by FServer's threads
  std::unique_ptr<csvif::TCSVIFServer> FServer;
};

}  // namespace castra
