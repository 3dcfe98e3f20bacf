// XBEE named AT parameters: every two-letter command and UserATCommand.
// The command is sent to the local module (RequestATCommand) or to a remote
// one (RequestRemoteATCommand, by 16-bit or 64-bit address) with bounded
// retries, and the answer data is cut out of the answer frame and replied
// under the parameter's name.
#include <iterator>
#include <stdexcept>

#include "Castra/radio/ATParams.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/NamedATCommand.h"
#include "Castra/radio/XbeeIOSample.h"
#include "Castra/radio/XbeeSvcMod.h"

namespace castra {

using devices::TATParam;
using devices::TATRead;
using devices::TATWrite;

namespace {

// Special replies: ND (the discovered devices) and IS (the sample document
// of a remote device).
const TATParam kXBeeATParams[] = {
    {"CH", "Channel", TATWrite::Hex, TATRead::Hex},
    {"ID", "PAN_ID", TATWrite::Hex, TATRead::Hex},
    {"DH", "DestinationAddressHigh", TATWrite::Hex, TATRead::Hex},
    {"DL", "DestinationAddressLow", TATWrite::Hex, TATRead::Hex},
    {"MY", "MyAddress16", TATWrite::Hex, TATRead::Hex},
    {"SH", nullptr, TATWrite::None, TATRead::Hex, "SerialNumberHigh"},
    {"SL", nullptr, TATWrite::None, TATRead::Hex, "SerialNumberLow"},
    {"NI", "NodeIdentifier", TATWrite::Encode, TATRead::Text},
    {"ND", nullptr, TATWrite::None, TATRead::Special},
    {"DN", "NodeIdentifier", TATWrite::Encode, TATRead::None},
    {"CE", "CoodinatorEnable", TATWrite::Decimal, TATRead::Decimal},
    {"A1", "EndDeviceAssociation", TATWrite::Hex, TATRead::Hex},
    {"A2", "CoordinatorAssociation", TATWrite::Hex, TATRead::Hex},
    {"AP", "APIEnable", TATWrite::Decimal, TATRead::Decimal},
    {"PR", "PullupResisterEnable", TATWrite::Hex, TATRead::Hex},
    {"D0", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D1", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D2", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D3", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D4", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D5", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D6", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D7", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"D8", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"IT", "SamplesBeforeTX", TATWrite::Hex, TATRead::Hex},
    {"IS", nullptr, TATWrite::None, TATRead::Special},
    {"IC", "ChangeDetect", TATWrite::Hex, TATRead::Hex},
    {"IR", "SampleRate", TATWrite::Hex, TATRead::Hex},
    {"P0", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"P1", "Config", TATWrite::Decimal, TATRead::Decimal},
    {"M0", "OutputLevel", TATWrite::Hex, TATRead::None},
    {"M1", "OutputLevel", TATWrite::Hex, TATRead::None},
    {"SM", "SleepMode", TATWrite::Decimal, TATRead::Decimal},
    {"SO", "SleepOption", TATWrite::Decimal, TATRead::Decimal},
    {"ST", "TimeBeforeSleep", TATWrite::Hex, TATRead::Hex},
    {"SP", "CyclicSleepPeriod", TATWrite::Hex, TATRead::Hex},
    {"DP", "DisassociatedCyclicSleepPeriod", TATWrite::Hex, TATRead::Hex},
    {"VR", nullptr, TATWrite::None, TATRead::Hex, "FirmwareVersion"},
    {"HV", nullptr, TATWrite::None, TATRead::Hex, "HardwareVersion"},
    {"WR", nullptr, TATWrite::None, TATRead::None},
    {"DB", nullptr, TATWrite::None, TATRead::Hex, "ReceivedSignalStrength"},
    {"XX", nullptr, TATWrite::None, TATRead::Fails},
};

// Digits [At, At + Len) of a hex text, as far as it goes.
std::string Digits(const std::string& Hex, std::size_t At, std::size_t Len = std::string::npos) {
  // substr raises when the start lies beyond the end, so a start at or past the end gives an empty
  // text instead. A length that runs over is cut: Digits("1234AB", 4, 16) is "AB".
  return At < Hex.size() ? Hex.substr(At, Len) : std::string();
}

}  // namespace

// Serves all commands of the table through one shared routine, RunNamedATCommand; what is set up
// here is the part particular to this service, namely how a remote address is written into the
// call and how the entries marked Special are replied. The handlers capture nothing, so they work
// on the arguments they are given, and the inner Reply is the writer passed to the handler.
void TXBeeSvcMod::SpecificATCommands(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TNamedATService s = NamedATService(kXBeeATParams, std::size(kXBeeATParams));
  s.ShortRemote = true;
  // Fills both address elements in either case. Four digits are a 16-bit address, so "1234" goes
  // into DestinationAddress16 with the 64-bit one all zeros. A text of another length is taken as
  // the 64-bit address, with FFFE in the 16-bit element, the XBee value for an address that is not
  // known or not used.
  s.Destination = [](const std::string& Remote, kovel::TSubRequest& Call) {
    if (Remote.size() == 4) {
      Call.Elem("DestinationAddress64", "0000000000000000").Elem("DestinationAddress16", Remote);
    } else {
      Call.Elem("DestinationAddress64", Remote).Elem("DestinationAddress16", "FFFE");
    }
  };
  // Tells the two Special entries of the table apart by testing for ND alone; a further Special
  // entry would fall through to the IS part unless it gets a branch of its own.
  s.Special = [](const TATParam& P, const devices::TATAnswer& A, TReplyWriter& Reply) {
    if (std::string_view(P.Command) == "ND") {
      Reply.Success();
      TXmlElement records = Reply.Block("List").Add("Records");
      // ND is answered by several frames, one for each device found, and each becomes one Item.
      // With no frames Records stays empty and the command still succeeds.
      for (pugi::xml_node f : A.Inner.Path("List/Records").children("MultiFrameData")) {
        const std::string node = devices::ATAnswerData(f.text().get(), A.Remote);
        TXmlElement item = records.Add("Item");
        // The answer is hex text, so positions count digits, two to a byte: 0 to 3 the 16-bit
        // address, 4 to 19 the serial number, 20 and 21 the RSSI, and the name from 22 to the end.
        // A frame that is too short gives empty elements for what it lacks. UpdateDeviceMaster
        // reads these items by the same element names.
        item.Add("MyAddress16", Digits(node, 0, 4));
        item.Add("SerialNumber", Digits(node, 4, 16));
        item.Add("RSSI", Digits(node, 20, 2));
        item.Add("NodeIdentifier", devices::ATText(Digits(node, 22))).Attr("encode", "ascii");
      }
      return;
    }
    // IS: the remote device's sample; the local module answers nothing.
    devices::TIOSamples samples;
    // Decoded before Success is written, so that a failure raised while decoding would not leave a
    // success already in the reply.
    if (A.Remote) samples = devices::BuildXBeeIOSamples(A.Data);
    Reply.Success();
    // Block creates the element, so it is called for a remote device alone; a local IS succeeds
    // without a Document.
    if (A.Remote) devices::WriteIOSampleDoc(samples, Reply.Block("Document"));
  };
  devices::RunNamedATCommand(s, Request, Reply);
}

}  // namespace castra
