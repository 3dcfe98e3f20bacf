// The ZB requests (the server's XBee ZB, ZigBee, service) of the ZigBee
// device tool: the module at the server and the devices of its network,
// their AT parameters, AT commands, data and TDCP commands, and the
// device master the service keeps. RadioRequests.h gives the shared
// types; ZbService() is the table of these functions.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RadioRequests.h"

namespace castra::client::zb {

TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link);
TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const std::string& RemoteAddress);
TRequestResult<std::string> ReadParameter(const TServerLink& Link, const TRadioParam& Param,
                                          const std::string& RemoteAddress);
TRequestOutcome WriteParameter(const TServerLink& Link, const TRadioParam& Param, const std::string& Value,
                               const std::string& RemoteAddress);
TRequestOutcome WriteToMemory(const TServerLink& Link, const std::string& RemoteAddress);
TRequestOutcome UpdateDeviceMaster(const TServerLink& Link);
// UserATCommand with no_result (NoResult) and, for ND, ignore_timeout="yes":
// the discovery answers until its own time is up.
TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const TATCommand& Command);
TRequestOutcome TransmitData(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                             bool Hex);
// SafeTDCPCommand: max_retry="2", exclusive="yes", frame_log_dump="no".
TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const std::string& Destination,
                                                         const std::string& Command, bool NoResult);

// One device of the master, as GetDeviceMaster lists it (texts as sent;
// the node identifier unescaped).
struct TZbDevice {
  std::string SerialNumber, NetworkAddress16, NodeIdentifier, DeviceType, IsLocal, ParentAddress, DeviceTypeID,
      Status;
};
// GetDeviceMaster: the devices of Document/DeviceList, in the master's order.
TRequestResult<std::vector<TZbDevice>> GetDeviceMaster(const TServerLink& Link);

// The table of the functions above; its TDCPCommand takes one destination.
const TRadioRequests& ZbService();

}  // namespace castra::client::zb
