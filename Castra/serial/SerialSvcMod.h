// SERIAL: the serial devices of the configuration (Class/Serial/DeviceList),
// one port object per configured port (FirmataComOperation.h). Its
// commands send data to a port, ask a device and wait for its answer
// (string, SysEx and TWE queries), read the receive list of buffered
// ports, list the ports, find a port by its title, convert text to and
// from the Firmata 7-bit string encoding, and submit a fax document
// (FaxSubmission.h).
//
// A port is named in requests by its configured name or its title, either
// without regard to letter case; replies and keys carry the configured
// name. The set of ports is read at each start and fixed while online.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/serial/FirmataComOperation.h"
#include "Castra/devices/ReplyHandOver.h"

namespace castra {

// The settings of one start.
struct TSerialOptions {
  std::vector<devices::TSerialPortConfig> Ports;
  std::string PortFolder = "/dev/castra";
  int StringBufferLimit = 10000;
  int ReopenInterval = 3000;
  // Most event script runs at once (the script engine's state count).
  int EventWorkers = 16;
};

class TSerialSvcMod : public TServiceModule {
 public:
  TSerialSvcMod();
  ~TSerialSvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  // Its own section, and SCRIPT's for the event workers.
  std::vector<const TSettingsSection*> SettingsSections() const override;
  // Opens every configured port. A port that cannot be opened (or a rate
  // that is no number) logs "Startup:*ERROR* initialization failed. msg =..."
  // and raises "Initialaization failed."; the ports opened before it are
  // closed again.
  void Startup(const std::string& OwnerName, const std::string& FaxTempFolder, const TSerialOptions& Options);
  void Shutdown() override;

  // The configured port name that a port name or title (any case) names;
  // "" when none.
  std::string GetComPortByTitle(const std::string& Title) const;

  // The longest data a command writes in one go (data and trailing bytes).
  static constexpr std::size_t kTransmitBufferSize = 1025;

 private:
  void TransmitData(const TRequestView& Request, TReplyWriter& Reply);
  void QueryString(const TRequestView& Request, TReplyWriter& Reply);
  void QueryTWE(const TRequestView& Request, TReplyWriter& Reply);
  void QuerySysEx(const TRequestView& Request, TReplyWriter& Reply);
  void FindDevice(const TRequestView& Request, TReplyWriter& Reply);
  void CountStringBuffer(const TRequestView& Request, TReplyWriter& Reply);
  void ReadStringFromBuffer(const TRequestView& Request, TReplyWriter& Reply);
  void GetDeviceList(const TRequestView& Request, TReplyWriter& Reply);
  void ConvFirmataString(const TRequestView& Request, TReplyWriter& Reply);
  void SubmitFaxDocument(const TRequestView& Request, TReplyWriter& Reply);

  // The port object of a configured name; raises "COMPort not found".
  devices::TFirmataComOperation& PortObject(const std::string& ComPort) const;
  // The port a request names in COMPort, with the usual checks.
  devices::TFirmataComOperation& RequestPort(const TRequestView& Request) const;
  // Writes Bytes to Port whole, refusing more than the transmit buffer.
  void WritePort(devices::TFirmataComOperation& Port, const std::string& Bytes) const;
  // WritePort as the queries send their question: a failure reads
  // "TransmitData failed, <reason>".
  std::function<void()> Transmitter(devices::TFirmataComOperation& Port, const std::string& Bytes) const;
  // The bytes of SerialData by its encode attribute, with the trailing
  // bytes the Command asks for.
  std::string TransmitBytes(const TRequestView& Request, bool Null) const;
  // Waits for a device answer (ReplyHandOver.h); Send writes the question.
  devices::TReplyResult Await(devices::TFirmataComOperation& Port, const devices::TReplyWait& Wait,
                              const std::function<void()>& Send,
                              const std::function<void(int)>& AfterSlice = {});
  void ClosePorts();

  std::string FFaxTempFolder;
  TSerialOptions FOptions;
  std::vector<std::unique_ptr<devices::TFirmataComOperation>> FDeviceList;
  std::map<std::string, std::string> FTitleComConvTbl;  // upper-cased title -> port name
  std::shared_ptr<devices::TGlobalParams> FGlobals;
  std::shared_ptr<devices::TDeviceEventQueue> FQueue;
};

}  // namespace castra
