// The XBEE requests (the server's XBee 802.15.4 service) of the XBee
// device tool: the module at the server and the modules it reaches, their
// AT parameters, AT commands, data, and TDCP commands sent directly or
// through relay modules. The device list is the MASTERS master
// "XBeeDevice" (MastersRequests), read here as GetDeviceMaster.
// XbeeService() sends what the two radio services share (RadioRequests.h);
// this file holds the XBEE's own.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RadioRequests.h"

namespace castra::client::xbee {

// One module of the master "XBeeDevice" (texts as sent; the node
// identifier unescaped).
struct TXbeeDevice {
  std::string SerialNumber, MyAddress16, NodeIdentifier, RSSI;
};
struct TXbeeDevices {
  std::string LastUpdate;  // the master's time stamp
  std::vector<TXbeeDevice> Devices;  // in the master's order
};
// MASTERS GetMaster of "XBeeDevice".
TRequestResult<TXbeeDevices> GetDeviceMaster(const TServerLink& Link);

// DistantTDCPCommand with delay="500": to the last of Addresses (two or
// three) through the ones before it, as Address1, Address2, Address3.
TRequestResult<std::vector<std::string>> DistantTDCPCommand(const TServerLink& Link,
                                                            const std::vector<std::string>& Addresses,
                                                            const std::string& Command, bool NoResult);

// The XBEE service: UserATCommand without attributes (the service always
// awaits the reply); TDCPCommand sends SafeTDCPCommand to one destination
// and DistantTDCPCommand to two or three.
const TRadioRequests& XbeeService();

}  // namespace castra::client::xbee
