// ZB: the XBee ZB (ZigBee) radio module on one serial port, in API mode,
// usually the coordinator of its network.
//
// - Frame commands: one API frame each through the port object
//   (RequestATCommand, RequestRemoteATCommand, TransmitDataAddr64), under
//   the device lock; TransmitData addresses the coordinator, every module or
//   one module by its learnt 16-bit address, and retries.
// - The address table (ZigBeeAddrTable.h): learnt from what the module
//   receives and from delivered transmits; GetAddrConvTable lists it,
//   ClearAddrConvTable empties it or forgets one address.
// - Named AT parameters (every two-letter command, UserATCommand):
//   ZbATCommands.cpp.
// - The device directory "ZBDevice" and the look-ups (GetSelfSerialNumber,
//   UpdateDeviceMaster, GetDeviceMaster, FindSerialNumberByName,
//   FindDevice): ZbDeviceMaster.cpp.
// - TDCP commands (TdcpCommands.h) and the event scripts of the frames the
//   module sends unasked (ZB_PACKET_DATA, ZB_TDCP_DATA, ZB_IO_DATA,
//   ZB_MODEM_STATUS, ZB_OTHER): ZbEvents.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/radio/RadioSvcMod.h"
#include "Castra/radio/ZigBeeAddrTable.h"

namespace castra {

using TZBOptions = TRadioOptions;

class TZBSvcMod : public TRadioSvcMod {
 public:
  TZBSvcMod();
  ~TZBSvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override;
  // Opens the port; see TRadioSvcMod::StartPort. The address table and the
  // cached serial number start empty.
  void Startup(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName, const TZBOptions& Options);
  void Shutdown() override;

  static constexpr const char* kMasterName = "ZBDevice";
  static constexpr const char* kMasterDescription = "XBeeZB device master";
  static constexpr const char* kTdcpEvent = "TDCPZBCmdCmplEvent";

  // The address table (for tests).
  devices::TZigBeeAddrTable& AddrTable() { return FAddrTable; }

 private:
  // Frame commands.
  void RequestATCommand(const TRequestView& Request, TReplyWriter& Reply);
  void RequestRemoteATCommand(const TRequestView& Request, TReplyWriter& Reply);
  void TransmitDataAddr64(const TRequestView& Request, TReplyWriter& Reply);
  void TransmitData(const TRequestView& Request, TReplyWriter& Reply);
  // Address table.
  void ClearAddrConvTable(const TRequestView& Request, TReplyWriter& Reply);
  void GetAddrConvTable(const TRequestView& Request, TReplyWriter& Reply);
  // Named AT parameters.
  void SpecificATCommands(const TRequestView& Request, TReplyWriter& Reply);
  // Device directory.
  void GetSelfSerialNumber(const TRequestView& Request, TReplyWriter& Reply);
  void GetDeviceMaster(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDeviceMaster(const TRequestView& Request, TReplyWriter& Reply);
  void FindSerialNumberByName(const TRequestView& Request, TReplyWriter& Reply);
  void FindDevice(const TRequestView& Request, TReplyWriter& Reply);

  // The 16-bit address learnt for a 64-bit address (16 hex digits) as 4
  // upper-case digits, "FFFE" when none is known.
  std::string LearntAddr16(const std::string& Addr64Hex) const;

  // Directory helpers (ZbDeviceMaster.cpp).
  struct TDevice {
    std::string SerialNumber, NetworkAddress16, NodeIdentifier, ParentAddress, DeviceType, Status, ProfileID,
        ManufacturerID, DeviceTypeID;
    bool IsLocal = false;
  };
  // The local serial number; any failure raises Failure.
  std::string SelfSerialOr(const char* Failure);
  std::vector<TDevice> DeviceList(const std::string& Self);

  // The event side (ZbEvents.cpp): on the receive thread, and on a worker.
  void OnEventFrame(std::string_view Frame) override;
  void RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields) override;

  devices::TZigBeeAddrTable FAddrTable;
};

}  // namespace castra
