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

#include "Castra/radio/RadioSvcMod.h"

namespace castra {

using TXBeeOptions = TRadioOptions;

class TXBeeSvcMod : public TRadioSvcMod {
 public:
  TXBeeSvcMod();
  ~TXBeeSvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override;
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
  // TDCP (RequestTDCPCommand and SafeTDCPCommand: the radio services' own).
  void DistantTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);

  // The four frame commands: Builder makes the frame from the request (the
  // data already hex) and returns 0 or the builder's refusal.
  void FrameCommand(const TRequestView& Request, TReplyWriter& Reply, const char* Name, const char* BuilderName,
                    const char* DataElement, bool AT, const devices::TFrameBuild& Build);

  // The event side (XbeeEvents.cpp): on the receive thread, and on a worker.
  void OnEventFrame(std::string_view Frame) override;
  void RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields) override;
};

}  // namespace castra
