// What the two radio services, ZB (XBee ZB, ZigBee) and XBEE (XBee
// 802.15.4), answer alike: the typed replies of their requests and the
// requests themselves (TRadioRequests), so that a program made for either
// (the radio tools) sends through its service's. What is a service's own
// lives in its file (ZbRequests, XbeeRequests).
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
  // The value is a free text: sent escaped, with encode="ascii", and read
  // unescaped.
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

// The requests of one radio service. The two services answer alike; what
// each does its own way is given by its file (ZbRequests, XbeeRequests):
// the attributes of UserATCommand and whether a TDCP command may pass
// through relay modules. ZbService() and XbeeService() are the two.
class TRadioRequests {
 public:
  // The command attributes of a service's UserATCommand.
  using TATAttrs = std::vector<kovel::TNameValue> (*)(const TATCommand& Command);
  // A TDCP command to the last of Destinations through the ones before it.
  using TRelayedTDCP = TRequestResult<std::vector<std::string>> (*)(const TServerLink& Link,
                                                                   const std::vector<std::string>& Destinations,
                                                                   const std::string& Command, bool NoResult);

  // Relayed null: a service whose TDCP commands go to one destination.
  TRadioRequests(const char* Class, TATAttrs ATAttrs, TRelayedTDCP Relayed)
      : FClass(Class), FATAttrs(ATAttrs), FRelayed(Relayed) {}

  // GetSelfSerialNumber: the serial number of the module at the server.
  TRequestResult<std::string> GetSelfSerialNumber(const TServerLink& Link) const;
  // NI: the node identifier of a module, unescaped.
  TRequestResult<std::string> NodeIdentifier(const TServerLink& Link, const std::string& RemoteAddress) const;
  // A parameter's value as the reply carries it, a free text unescaped. A
  // reply without the parameter's element is a failure.
  TRequestResult<std::string> ReadParameter(const TServerLink& Link, const TRadioParam& Param,
                                            const std::string& RemoteAddress) const;
  // A parameter set to Value (a free text is escaped here).
  TRequestOutcome WriteParameter(const TServerLink& Link, const TRadioParam& Param, const std::string& Value,
                                 const std::string& RemoteAddress) const;
  // WR: the module keeps its parameters in its non-volatile memory.
  TRequestOutcome WriteToMemory(const TServerLink& Link, const std::string& RemoteAddress) const;
  // UpdateDeviceMaster: the service discovers the network and registers
  // what it found in its master.
  TRequestOutcome UpdateDeviceMaster(const TServerLink& Link) const;
  // UserATCommand with the service's attributes.
  TRequestResult<TATAnswer> UserATCommand(const TServerLink& Link, const TATCommand& Command) const;
  // TransmitData: Data to a module's serial line, as hexadecimal digits
  // (Hex) or as the text itself.
  TRequestOutcome TransmitData(const TServerLink& Link, const std::string& RemoteAddress, const std::string& Data,
                               bool Hex) const;
  // SafeTDCPCommand: max_retry="2", exclusive="yes", frame_log_dump="no";
  // the texts of the answer's records.
  TRequestResult<std::vector<std::string>> SafeTDCPCommand(const TServerLink& Link, const std::string& Destination,
                                                           const std::string& Command, bool NoResult) const;
  // A TDCP command to one destination (SafeTDCPCommand) or, where the
  // service relays, to the last of several through the ones before it.
  // Raises std::invalid_argument for a count the service does not take.
  TRequestResult<std::vector<std::string>> TDCPCommand(const TServerLink& Link,
                                                       const std::vector<std::string>& Destinations,
                                                       const std::string& Command, bool NoResult) const;

 private:
  const char* FClass;
  TATAttrs FATAttrs;
  TRelayedTDCP FRelayed;
};

}  // namespace castra::client
