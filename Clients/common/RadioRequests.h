// What the two radio services, ZB (XBee ZB, ZigBee) and XBEE (XBee
// 802.15.4), answer alike: the typed replies of their requests and one
// table of request functions per service (TRadioRequests), so that a
// program made for either (the radio tools) sends through the table of
// its service. The functions themselves live in the service's own file
// (ZbRequests, XbeeRequests).
//
// A module is addressed by RemoteAddress, its 64-bit serial number as 16
// hexadecimal digits; "" addresses the module attached to the server.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// One AT parameter of a module: the service's command (the two AT
// letters) and the element that carries its value.
struct TRadioParam {
  std::string AT;       // "NI"
  std::string Element;  // "NodeIdentifier"
  // The value is a free text: sent escaped, with encode="ascii".
  bool Ascii = false;
};

// An AT command typed by the user.
struct TATCommand {
  std::string RemoteAddress;
  std::string Command;    // two characters
  std::string Parameter;  // hexadecimal, may be empty
  bool NoResult = false;  // ZB only: the reply frame is not awaited
};

// The answer frames of UserATCommand, as hexadecimal texts: those listed
// under List/Records, and the reply's FrameData.
struct TATAnswer {
  std::vector<std::string> Records;
  std::string FrameData;
};

struct TRadioRequests {
  const char* Class;  // "ZB" or "XBEE"
  // GetSelfSerialNumber: the serial number of the module at the server.
  TRequestResult<std::string> (*GetSelfSerialNumber)(const TServerLink& Link);
  // NI: the node identifier of a module, unescaped.
  TRequestResult<std::string> (*NodeIdentifier)(const TServerLink& Link, const std::string& RemoteAddress);
  // A parameter's value as the reply carries it (still escaped). A reply
  // without the parameter's element is a failure.
  TRequestResult<std::string> (*ReadParameter)(const TServerLink& Link, const TRadioParam& Param,
                                               const std::string& RemoteAddress);
  // A parameter set to Value (a free text is escaped here).
  TRequestOutcome (*WriteParameter)(const TServerLink& Link, const TRadioParam& Param, const std::string& Value,
                                    const std::string& RemoteAddress);
  // WR: the module keeps its parameters in its non-volatile memory.
  TRequestOutcome (*WriteToMemory)(const TServerLink& Link, const std::string& RemoteAddress);
  // UpdateDeviceMaster: the service discovers the network and registers
  // what it found in its master.
  TRequestOutcome (*UpdateDeviceMaster)(const TServerLink& Link);
  TRequestResult<TATAnswer> (*UserATCommand)(const TServerLink& Link, const TATCommand& Command);
  // TransmitData: Data to a module's serial line, as hexadecimal digits
  // (Hex) or as the text itself.
  TRequestOutcome (*TransmitData)(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                                  bool Hex);
  // A TDCP command to the first of Destinations (node identifiers or
  // serial numbers) through the others; the texts of the answer's
  // records. How many destinations a service takes is its own.
  TRequestResult<std::vector<std::string>> (*TDCPCommand)(const TServerLink& Link,
                                                          const std::vector<std::string>& Destinations,
                                                          const std::string& Command, bool NoResult);
};

// The shared bodies of the two services' files, for Class.
namespace radio {

TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link, const char* Class);
TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const char* Class,
                                           const std::string& RemoteAddress);
TRequestResult<std::string> ReadParameter(const TServerLink& Link, const char* Class, const TRadioParam& Param,
                                          const std::string& RemoteAddress);
TRequestOutcome WriteParameter(const TServerLink& Link, const char* Class, const TRadioParam& Param,
                               const std::string& Value, const std::string& RemoteAddress);
TRequestOutcome WriteToMemory(const TServerLink& Link, const char* Class, const std::string& RemoteAddress);
TRequestOutcome UpdateDeviceMaster(const TServerLink& Link, const char* Class);
// UserATCommand with the command attributes Attrs.
TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const char* Class, const TATCommand& Command,
                                        const std::vector<kovel::TNameValue>& Attrs);
TRequestOutcome TransmitData(const TServerLink& Link, const char* Class, const std::string& RemoteAddress,
                             const std::string& Data, bool Hex);
TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const char* Class,
                                                         const std::string& Destination, const std::string& Command,
                                                         bool NoResult);

}  // namespace radio

}  // namespace castra::client
