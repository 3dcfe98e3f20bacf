// The XBEE requests (the server's XBee 802.15.4 service) of the XBee
// device tool: the module at the server and the modules it reaches, their
// AT parameters, AT commands, data, and TDCP commands sent directly or
// through relay modules. The device list is the MASTERS master
// "XBeeDevice" (MastersRequests). RadioRequests.h gives the shared types;
// XbeeService() is the table of these functions.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RadioRequests.h"

namespace castra::client::xbee {

TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link);
TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const std::string& RemoteAddress);
TRequestResult<std::string> ReadParameter(const TServerLink& Link, const TRadioParam& Param,
                                          const std::string& RemoteAddress);
TRequestOutcome WriteParameter(const TServerLink& Link, const TRadioParam& Param, const std::string& Value,
                               const std::string& RemoteAddress);
TRequestOutcome WriteToMemory(const TServerLink& Link, const std::string& RemoteAddress);
TRequestOutcome UpdateDeviceMaster(const TServerLink& Link);
// UserATCommand, without attributes (the service always awaits the reply).
TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const TATCommand& Command);
TRequestOutcome TransmitData(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                             bool Hex);
// SafeTDCPCommand: max_retry="2", exclusive="yes", frame_log_dump="no".
TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const std::string& Destination,
                                                         const std::string& Command, bool NoResult);
// DistantTDCPCommand with delay="500": to the last of Addresses (two or
// three) through the ones before it, as Address1, Address2, Address3.
TRequestResult<std::vector<std::string>> DistantTDCPCommand(const TServerLink& Link,
                                                            const std::vector<std::string>& Addresses,
                                                            const std::string& Command, bool NoResult);

// The table of the functions above; its TDCPCommand sends SafeTDCPCommand
// to one destination and DistantTDCPCommand to two or three.
const TRadioRequests& XbeeService();

}  // namespace castra::client::xbee
