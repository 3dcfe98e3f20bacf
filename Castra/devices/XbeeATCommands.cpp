// XBEE named AT parameters: every two-letter command and UserATCommand.
// The command is sent to the local module (RequestATCommand) or to a remote
// one (RequestRemoteATCommand, by 16-bit or 64-bit address) with bounded
// retries, and the answer data is cut out of the answer frame and replied
// under the parameter's name.
#include <iterator>
#include <stdexcept>

#include "Castra/devices/ATParams.h"
#include "Castra/devices/InnerCall.h"
#include "Castra/devices/XbeeIOSample.h"
#include "Castra/devices/XbeeSvcMod.h"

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
  // The bounds test keeps short answers from raising an error: substr throws when its start lies
  // past the end, while a length reaching beyond the end is simply cut. For example,
  // Digits("1234AB", 4, 16) gives "AB", and Digits("1234AB", 20, 2) gives an empty string.
  return At < Hex.size() ? Hex.substr(At, Len) : std::string();
}

}  // namespace

// Works in three steps: resolve the command to its two letters and a value, send it as an
// in-process XBEE request, then shape the answer. It takes no device lock itself; the frame
// command it calls does so for each attempt. A failure leaves as an exception, not as a written
// reply.
void TXBeeSvcMod::SpecificATCommands(const TRequestView& Request, TReplyWriter& Reply) {
  if (Host() == nullptr) throw std::runtime_error("no server to send the request to");
  const std::string command = Request.Command();
  const std::string remote = Request.Text("RemoteAddress");
  // Only the length is tested here: empty means the local module, 4 hex digits a 16-bit address
  // and 16 hex digits a 64-bit one. The address branches further down rely on no other length
  // getting through.
  if (!remote.empty() && remote.size() != 4 && remote.size() != 16) {
    throw std::runtime_error("RemoteAddress format error");
  }
  // UserATCommand has no row in the table, so param stays null on this path. Everything that reads
  // param must stay behind the user branch that returns early.
  const bool user = command == "UserATCommand";
  const TATParam* param = nullptr;
  std::string atName;
  devices::TATValue value;
  if (user) {
    atName = Request.Raw("ATCommand");
    value.Text = Request.Raw("ParameterValue");
    value.Encode = Request.ElementAttr("ParameterValue", "encode");
  } else {
    param = devices::FindATParam(kXBeeATParams, std::size(kXBeeATParams), command);
    if (param == nullptr) throw std::runtime_error("AT command(" + command + ") not found");
    atName = command;
    value = devices::ATWriteValue(*param, Request);
  }

  devices::TInnerCall call("XBEE", remote.empty() ? "RequestATCommand" : "RequestRemoteATCommand");
  // The frame ID must not be zero, since an XBee module sends no response to a frame whose ID is
  // zero and the call would wait in vain.
  call.Attr("frame_log_dump", "no").Elem("FrameID", "01");
  if (!remote.empty()) {
    const std::string option = Request.Text("CommandOption");
    call.Elem("CommandOption", option.empty() ? "02" : option);
  }
  call.Elem("ATCommand", atName)
      .Elem("ParameterValue", value.Text, {{"encode", value.Encode}})
      .Elem("MessageBackup", Request.Raw("MessageBackup"));
  // The remote frame builder refuses a request unless both addresses are present at full length,
  // 16 and 4 digits. The form that the caller did not give is therefore filled with a fixed value.
  if (remote.size() == 4) {
    call.Elem("DestinationAddress64", "0000000000000000").Elem("DestinationAddress16", remote);
  } else if (remote.size() == 16) {
    call.Elem("DestinationAddress64", remote).Elem("DestinationAddress16", "FFFE");
  }

  // Declared outside the retry lambda because the reply of the last attempt is read after the
  // loop. Each attempt overwrites it.
  devices::TInnerReply inner;
  const int maxRetry = FOptions.ATCommandMaxRetry;
  const bool ok = devices::RetryBounded(
      maxRetry, 1500,
      [&] {
        inner = call.Send(*Host());
        return inner.Ok;
      },
      [&](int Count) {
        Log("SpecificATCommands:*WARNING* ATCommand(" + atName + ") retry#" + std::to_string(Count));
      });
  if (!ok) {
    throw std::runtime_error("ATCommand(" + atName + ") failed" +
                             (maxRetry <= 0 ? std::string(".") : std::string(", max retry count was exceeded")));
  }
  const bool isRemote = !remote.empty();
  const std::string frameHex = inner.Node("FrameData");
  // The flag matters because a remote answer carries the sender's two addresses ahead of the
  // letters, so its data starts ten bytes later than in a local answer.
  const std::string data = devices::ATAnswerData(frameHex, isRemote);

  // Without a table row there is no known format, so the whole frame and its data go back
  // undecoded. List is written even when the inner reply has none, so callers can count on the
  // element.
  if (user) {
    Reply.Success();
    Reply.Node("FrameData", frameHex);
    Reply.Node("CommandData", data);
    if (pugi::xml_node list = inner.Path("List")) {
      Reply.CopyBlock(list);
    } else {
      Reply.Block("List");
    }
    return;
  }
  // This is tested after the exchange, so a command marked Fails is still sent to the module
  // before it is reported as failed.
  if (param->Read == TATRead::Fails) throw std::runtime_error("AT command(" + command + ") failed");
  // Text in the value means the parameter was being set, and success is the whole reply. Only a
  // request with empty text goes on to decode what the module returned.
  if (!value.Text.empty()) {
    Reply.Success();
    return;
  }
  switch (param->Read) {
    case TATRead::Special:
      if (command == "ND") {
        Reply.Success();
        TXmlElement records = Reply.Block("List").Add("Records");
        // Each discovered device arrives as its own frame. The data is cut by hex digits: 4 for
        // the short address, 16 for the serial number (4 + 16 = 20), 2 for RSSI (20 + 2 = 22), and
        // the rest is the name. A record that ends early yields empty elements.
        for (pugi::xml_node f : inner.Path("List/Records").children("MultiFrameData")) {
          const std::string node = devices::ATAnswerData(f.text().get(), isRemote);
          TXmlElement item = records.Add("Item");
          item.Add("MyAddress16", Digits(node, 0, 4));
          item.Add("SerialNumber", Digits(node, 4, 16));
          item.Add("RSSI", Digits(node, 20, 2));
          item.Add("NodeIdentifier", devices::ATText(Digits(node, 22))).Attr("encode", "ascii");
        }
      } else {  // IS: the remote device's sample; the local module answers nothing
        // The samples are decoded before Success is called, because malformed data throws and must
        // not leave a reply already marked as successful. The default branch below keeps the same
        // order.
        devices::TIOSamples samples;
        if (isRemote) samples = devices::BuildXBeeIOSamples(data);
        Reply.Success();
        if (isRemote) devices::WriteIOSampleDoc(samples, Reply.Block("Document"));
      }
      return;
    case TATRead::None:
      Reply.Success();
      return;
    default: {
      const std::string text = devices::ATReadValue(param->Read, data);
      Reply.Success();
      Reply.Node(param->ReplyElement(), text);
      return;
    }
  }
}

}  // namespace castra
