// The ZB requests (the server's XBee ZB, ZigBee, service) of the ZigBee
// device tool: the module at the server and the devices of its network,
// their AT parameters, AT commands, data and TDCP commands, and the
// device master the service keeps. ZbService() sends what the two radio
// services share (RadioRequests.h); this file holds the ZB's own.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RadioRequests.h"

namespace castra::client::zb {

// One device of the master, as GetDeviceMaster lists it (texts as sent;
// the node identifier unescaped).
struct TZbDevice {
  std::string SerialNumber, NetworkAddress16, NodeIdentifier, DeviceType, IsLocal, ParentAddress, DeviceTypeID,
      Status;
};
// GetDeviceMaster: the devices of Document/DeviceList, in the master's order.
TRequestResult<std::vector<TZbDevice>> GetDeviceMaster(const TServerLink& Link);

// The ZB service: UserATCommand with no_result (NoResult) and, for ND,
// ignore_timeout="yes" (the discovery answers until its own time is up);
// TDCPCommand takes one destination.
const TRadioRequests& ZbService();

}  // namespace castra::client::zb
