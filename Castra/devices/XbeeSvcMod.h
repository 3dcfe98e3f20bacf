// XBEE: the XBee 802.15.4 radio module on one serial port, in API mode.
//
// - Frame commands: one API frame each through the port object
//   (TransmitDataAddr16/64, RequestATCommand, RequestRemoteATCommand), under
//   the device lock; TransmitData picks the address form and retries;
//   ResetFrameBuffer drops a partly received frame.
// - Named AT parameters (every two-letter command, UserATCommand):
//   XbeeATCommands.cpp.
// - The device master "XBeeDevice" and the look-ups of names and addresses
//   (FindDevice, FindSerialNumberByName, GetSelfSerialNumber,
//   UpdateDeviceMaster): XbeeDeviceMaster.cpp.
// - TDCP commands (TdcpCommands.h) and the event scripts of the frames the
//   module sends unasked (XBEE_PACKET_DATA, XBEE_TDCP_DATA, XBEE_IO_DATA,
//   XBEE_IO_OTHER, XBEE_MODEM_STATUS): XbeeEvents.cpp. TDCP replies are
//   handed over on the receive thread; look-ups and scripts run on the
//   device-event queue's workers, since a look-up may itself ask the module.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Castra/core/ServiceModule.h"
#include "Castra/devices/ApiComOperation.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/devices/DeviceMaster.h"
#include "Castra/devices/ReplyHandOver.h"
#include "Castra/devices/TdcpCommands.h"
#include "Castra/devices/TdcpExchange.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// The settings of one start (the XBEE element of the configuration).
struct TXBeeOptions {
  bool UseEventFrame = true;
  bool EventFrameLog = false;
  int ATCommandMaxRetry = 2;
  bool UseTDCPEvent = true;
  std::string PortFolder = "/dev/castra";
  int ReopenInterval = 3000;
  int EventWorkers = 16;  // the script engine's state count
};

class TXBeeSvcMod : public TServiceModule {
 public:
  TXBeeSvcMod();
  ~TXBeeSvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  // Opens the port. A port that cannot be opened logs
  // "Startup:*ERROR* initialization failed. msg =..." and raises
  // "Initialaization failed."; the module stays offline.
  void Startup(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
               const TXBeeOptions& Options);
  void Shutdown() override;

  // The device master's name and description.
  static constexpr const char* kMasterName = "XBeeDevice";
  static constexpr const char* kTdcpEvent = "TDCPCommandCompleteEvent";

 private:
  // Frame commands.
  void TransmitDataAddr16(const TRequestView& Request, TReplyWriter& Reply);
  void TransmitDataAddr64(const TRequestView& Request, TReplyWriter& Reply);
  void RequestATCommand(const TRequestView& Request, TReplyWriter& Reply);
  void RequestRemoteATCommand(const TRequestView& Request, TReplyWriter& Reply);
  void TransmitData(const TRequestView& Request, TReplyWriter& Reply);
  void ResetFrameBuffer(const TRequestView& Request, TReplyWriter& Reply);
  // Named AT parameters.
  void SpecificATCommands(const TRequestView& Request, TReplyWriter& Reply);
  // Device master.
  void FindDevice(const TRequestView& Request, TReplyWriter& Reply);
  void FindSerialNumberByName(const TRequestView& Request, TReplyWriter& Reply);
  void GetSelfSerialNumber(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDeviceMaster(const TRequestView& Request, TReplyWriter& Reply);
  // TDCP.
  void RequestTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);
  void SafeTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);
  void DistantTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);

  // The four frame commands: Builder makes the frame from the request (the
  // data already hex) and returns 0 or the builder's refusal.
  using TFrameBuild = std::function<int(const TRequestView& Request, const std::string& DataHex, std::string& Frame)>;
  void FrameCommand(const TRequestView& Request, TReplyWriter& Reply, const char* Name, const char* BuilderName,
                    const char* DataElement, bool AT, const TFrameBuild& Build);

  // The device lock (StartXBeeOperation) and the TDCP lock held for Work.
  void UnderDeviceLock(const std::function<void()>& Work);
  void UnderTdcpLock(const std::function<void()>& Work);

  // The local module's serial number, read once (Op names the command in
  // the log line that tells it was read).
  std::string SelfSerial(const char* Op);
  // An XBEE request to this module in-process; the reply's element Node.
  std::string AskModule(const std::string& Command, const std::string& Node, const std::string& Failure);

  // The event side (XbeeEvents.cpp): on the receive thread, and on a worker.
  void OnEventFrame(std::string_view Frame);
  void RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields);
  void PortLog(const std::string& Text) const;
  void LogAs(const char* Module, const std::string& Text) const;

  devices::TApiComOperation& Port() const;
  devices::TTdcpService TdcpService();

  std::string FComPort;
  int FComTimeOut = 10000;
  TXBeeOptions FOptions;
  std::unique_ptr<devices::TApiComOperation> FXBeeDeviceOp;
  platform::NamedMutex FDeviceMutexHandle;
  platform::NamedMutex FSafeTDCPMutexHandle;
  devices::TSelfSerialCache FSelfSerialNumber;
  std::shared_ptr<devices::TGlobalParams> FGlobals;
  std::unique_ptr<devices::TTdcpExchange> FTdcp;
  std::shared_ptr<devices::TDeviceEventQueue> FQueue;
  std::shared_ptr<devices::TDeviceEventQueue::TSource> FSource;
};

}  // namespace castra
