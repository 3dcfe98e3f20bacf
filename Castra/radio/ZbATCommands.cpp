// ZB named AT parameters: every two-letter command and UserATCommand
// (NamedATCommand.h), with the ZigBee table, the remote addressing by the
// learnt 16-bit address, and the special replies: the node list of ND, the
// sample document of IS and 1S, the addresses DN resolves.
#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Castra/radio/ATParams.h"
#include "Castra/radio/DeviceMaster.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/NamedATCommand.h"
#include "Castra/radio/TdcpCommands.h"
#include "Castra/radio/ZbSvcMod.h"
#include "Castra/radio/ZigBeeIOSample.h"

namespace castra {

using devices::kATIgnoreTimeout;
using devices::kATNoResult;
using devices::kATRemoteOnly;
using devices::kATWriteOnly;
using devices::TATParam;
using devices::TATRead;
using devices::TATWrite;

namespace {

// Short names that keep a table row on one line. H and R transfer a value as hex, W0 and R0 mean
// no value in that direction: NK with H, R0 is written but never read back, while SH with W0, R is
// read only.
constexpr TATWrite H = TATWrite::Hex;
constexpr TATWrite W0 = TATWrite::None;
constexpr TATRead R = TATRead::Hex;
constexpr TATRead R0 = TATRead::None;

// Values travel as the module's raw parameter bytes in hex, the node
// identifier as text.
const TATParam kZBATParams[] = {
    {"DH", "DestinationAddressHigh", H, R},
    {"DL", "DestinationAddressLow", H, R},
    {"MY", "MyAddress16", H, R, "NetworkAddress16"},
    {"MP", nullptr, W0, R, "ParentNetworkAddress", kATRemoteOnly},
    {"NC", nullptr, W0, R, "NumberOfChildren"},
    {"SH", nullptr, W0, R, "SerialNumberHigh"},
    {"SL", nullptr, W0, R, "SerialNumberLow"},
    {"NI", "NodeIdentifier", TATWrite::Encode, TATRead::Text},
    {"NP", nullptr, W0, R, "MaximumRFPayloadBytes"},
    {"DD", "DeviceTypeID", H, R},
    {"CH", nullptr, W0, R, "OperatingChannel"},
    {"DA", nullptr, W0, R0, nullptr, kATNoResult},
    {"ID", "PAN_ID", H, R},
    {"OP", nullptr, W0, R, "OperatingExtendedPAN_ID"},
    {"NH", "MaximumUnicastHops", H, R},
    {"BH", "BroadcastHops", H, R},
    {"OI", nullptr, W0, R, "Operating16BitPAN_ID"},
    {"NT", "NodeDiscoveryTimeout", H, R},
    {"NO", "NetworkDiscoveryOptions", H, R},
    {"SC", "ScanChannels", H, R},
    {"SD", "ScanDuration", H, R},
    {"ZS", "ZigBeeStackProfile", H, R},
    {"NJ", "NodeJoinTime", H, R},
    {"JV", "ChannelVerification", H, R},
    {"NW", "NetworkWatchdogTimeout", H, R},
    {"JN", "JoinNotification", H, R},
    {"AR", "AggregateRoutingNotification", H, R},
    {"DJ", "DisableJoining", H, R},
    {"II", "InitialID", H, R},
    {"EE", "EncryptionEnable", H, R},
    {"EO", "EncryptionOptions", H, R},
    {"NK", "NetworkEncryptionKey", H, R0, nullptr, kATWriteOnly},
    {"KY", "LinkKey", H, R0, nullptr, kATWriteOnly},
    {"PL", "PowerLevel", H, R},
    {"PM", "PowerMode", H, R},
    {"DB", "ReceivedSignalStrength", H, R},
    {"PP", nullptr, W0, R, "PeakPower"},
    {"AP", "APIEnable", H, R},
    {"AO", "APIOptions", H, R},
    {"BD", "InterfaceDataRate", H, R},
    {"NB", "SerialParity", H, R},
    {"SB", "StopBits", H, R},
    {"RO", "PacketizationTimeout", H, R},
    {"D0", "Config", H, R},
    {"D1", "Config", H, R},
    {"D2", "Config", H, R},
    {"D3", "Config", H, R},
    {"D4", "Config", H, R},
    {"D5", "Config", H, R},
    {"D6", "Config", H, R},
    {"D7", "Config", H, R},
    {"D8", "Config", H, R},
    {"P0", "Config", H, R},
    {"P1", "Config", H, R},
    {"P2", "Config", H, R},
    {"P3", "Config", H, R},
    {"IR", "IOSampleRate", H, R},
    {"IC", "IODigitalChangeDetection", H, R},
    {"LT", "AssocLEDBlinkTime", H, R},
    {"PR", "PullupResistor", H, R},
    {"RP", "RSSIPWMTimer", H, R},
    {"%V", nullptr, W0, R, "SupplyVoltage"},
    {"V+", "VoltageSupplyMonitoring", H, R},
    {"TP", nullptr, W0, R, "ModuleTemperature"},
    {"VR", nullptr, W0, R, "FirmwareVersion"},
    {"HV", nullptr, W0, R, "HardwareVersion"},
    {"AI", nullptr, W0, R, "AssociationIndication"},
    {"SM", "SleepMode", H, R},
    {"SN", "NumberOfSleepPeriods", H, R},
    {"SP", "SleepPeriod", H, R},
    {"ST", "TimeBeforeSleep", H, R},
    {"SO", "SleepOptions", H, R},
    {"WH", "WakeHost", H, R},
    {"SI", nullptr, W0, R0, nullptr, kATNoResult},
    {"PO", "PollingRate", H, R},
    {"CB", "CommissioningPushbutton", H, R0},
    {"AC", nullptr, W0, R0},
    {"WR", nullptr, W0, R0},
    {"FR", nullptr, W0, R0},
    {"NR", nullptr, W0, R0, nullptr, kATNoResult},
    {"RE", nullptr, W0, R0, nullptr, kATNoResult},
    {"DN", "NodeIdentifier", TATWrite::Encode, TATRead::Special},
    {"ND", nullptr, W0, TATRead::Special, nullptr, kATIgnoreTimeout},
    {"IS", nullptr, W0, TATRead::Special},
    {"1S", nullptr, W0, TATRead::Special},
    {"XX", nullptr, W0, TATRead::Fails},
};

// Digits [At, At + Len) of a hex text, as far as it goes.
std::string Digits(const std::string& Hex, std::size_t At, std::size_t Len = std::string::npos) {
  // The test matters because substr throws when the start lies beyond the end. A short answer thus
  // gives short or empty fields: from "ABCDEF", four digits at 4 give "EF", and at 8 nothing.
  return At < Hex.size() ? Hex.substr(At, Len) : std::string();
}

// The bytes searched for the zero byte that ends a node identifier.
constexpr std::size_t kNodeIdentifierMax = 101;

// One node answer of ND (its answer data, hex): the node list item's
// fields in order (the identifier already escaped).
constexpr const char* kNodeFields[] = {"NetworkAddress16", "SerialNumber", "NodeIdentifier",
                                       "ParentAddress",    "DeviceType",   "Status",
                                       "ProfileID",        "ManufacturerID", "DeviceTypeID"};
using TNode = std::array<std::string, std::size(kNodeFields)>;

// Positions count hex digits. The 16-bit address takes digits 0 to 3 and the serial number 4 to
// 19; the identifier runs from digit 20 to its zero byte, and the remaining fields have fixed
// places behind that, so they can be found only once the end is known.
TNode ReadNode(const std::string& Data) {
  if (Data.size() % 2 != 0) throw std::runtime_error("invalid parameter");
  const std::string id = devices::HexToBytes(Digits(Data, 20));  // converts every pair: bad hex raises
  const std::size_t end = id.find('\0');
  // An identifier without its zero byte within the bytes searched shows
  // those bytes, and the fields behind it stay empty.
  const bool ended = end != std::string::npos && end < kNodeIdentifierMax;
  // Without an end in reach the identifier is cut at 101 bytes, or shorter if the data stops
  // earlier.
  const std::size_t idLen = ended ? end : std::min(id.size(), kNodeIdentifierMax);
  // Skips the fixed 20 digits, the identifier and its zero byte, at two digits a byte: a
  // two-character identifier has end = 2, so the rest starts at digit 20 + 2 * 3 = 26.
  const std::string rest = ended ? Digits(Data, 20 + 2 * (end + 1)) : std::string();
  // The order must match kNodeFields, since the reply pairs names and values by index. Most fields
  // behind the identifier may come out short when the data ends early, but DeviceTypeID is given
  // only when all 8 digits are there, that is, when rest has at least 24.
  return {Digits(Data, 0, 4),
          Digits(Data, 4, 16),
          devices::ATText(devices::HexForm(std::string_view(id).substr(0, idLen))),
          Digits(rest, 0, 4),
          Digits(rest, 4, 2),
          Digits(rest, 6, 2),
          Digits(rest, 8, 4),
          Digits(rest, 12, 4),
          rest.size() >= 24 ? rest.substr(16, 8) : std::string()};
}

}  // namespace

// Sets up the shared named-command service with the ZigBee table and two hooks, then runs it.
// Destination addresses a remote module; Special writes the replies that are more than a single
// value.
void TZBSvcMod::SpecificATCommands(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TNamedATService s = NamedATService(kZBATParams, std::size(kZBATParams));
  s.UserPassesFlags = true;
  s.Destination = [this](const std::string& Remote, kovel::TSubRequest& Call) {
    // Upper-casing first lets a broadcast address in lower-case digits match too. Broadcast takes
    // the fixed FFFE, the ZigBee mark for an unknown 16-bit address; any other module takes the
    // address learnt for its 64-bit one.
    const bool broadcast = devices::UpperHex(Remote) == devices::kBroadcastSerial;
    Call.Elem("DestinationAddress64", Remote).Elem("DestinationAddress16", broadcast ? "FFFE" : LearntAddr16(Remote));
  };
  // Four table rows are marked Special: DN, ND, IS and 1S. The last branch takes whatever is
  // neither ND nor DN, so a further Special row needs a branch of its own, or its data would be
  // decoded as I/O samples. The Reply used inside is the hook's own parameter, not the outer one.
  s.Special = [](const TATParam& P, const devices::TATAnswer& A, TReplyWriter& Reply) {
    const std::string_view c = P.Command;
    if (c == "ND") {
      // All nodes are decoded before the reply is begun, so that one malformed answer raises while
      // no success or partial list has been written.
      std::vector<TNode> nodes;
      // Each MultiFrameData element is one node's answer frame. ATAnswerData is told whether the
      // command was remote, since remote and local AT responses place their data differently. No
      // elements give a success with an empty list.
      for (pugi::xml_node f : A.Inner.Path("List/Records").children("MultiFrameData")) {
        nodes.push_back(ReadNode(devices::ATAnswerData(f.text().get(), A.Remote)));
      }
      Reply.Success();
      TXmlElement records = Reply.Block("List").Add("Records");
      for (const TNode& n : nodes) {
        TXmlElement item = records.Add("Item");
        // TNode takes its size from kNodeFields, so the index is valid for both.
        for (std::size_t i = 0; i < n.size(); i++) {
          TXmlElement e = item.Add(kNodeFields[i], n[i]);
          // Index 2 is NodeIdentifier, the one text field; the attribute tells the reader that its
          // value is escaped. A field inserted ahead of it would shift this index.
          if (i == 2) e.Attr("encode", "ascii");
        }
      }
    } else if (c == "DN") {
      Reply.Success();
      // 20 digits are the 2-byte network address and the 8-byte serial number. Data of another
      // length still answers success, only without the addresses; FindDevice therefore tests for
      // an empty serial number.
      if (A.Data.size() == 20) {
        Reply.Node("NetworkAddress16", A.Data.substr(0, 4));
        Reply.Node("SerialNumber", A.Data.substr(4, 16));
      }
    } else {  // IS, 1S
      // Decoded ahead of Success for the same reason as the node list: bad sample data raises
      // before anything is written.
      const devices::TIOSamples samples = devices::BuildZBIOSamples(A.Data);
      Reply.Success();
      devices::WriteIOSampleDoc(samples, Reply.Block("Document"));
    }
  };
  devices::RunNamedATCommand(s, Request, Reply);
}

}  // namespace castra
