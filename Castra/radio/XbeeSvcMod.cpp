/*
 * Registers the XBEE request handlers, starts and stops the port, and carries out the frame
 * commands. Each of the four frame handlers passes a small lambda to FrameCommand, which gives it
 * to RunFrameCommand together with the shared frame environment; the lambda reads ids and
 * addresses from the request and calls the matching builder of TXBeeFrameSet. TransmitData builds
 * no frame itself but sends a sub-request to one of the two transmit commands through the host.
 * The host must therefore be attached first, as StartupFromConfig does.
 */
#include "Castra/radio/XbeeSvcMod.h"

#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/radio/ATParams.h"
#include "Castra/radio/ApiFrameCommand.h"
#include "Castra/radio/DeviceLock.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/XbeeFrameSet.h"
#include "kovel/EventLog.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

using devices::HexByte;
using devices::TApiAnswer;
using devices::TXBeeFrameSet;

namespace {

constexpr const char* kPortLogName = "XBeeComLib";

}  // namespace

TXBeeSvcMod::TXBeeSvcMod()
    : TRadioSvcMod({"XBEE", "XBeeDevice", "SafeTDCPReq", kPortLogName, kTdcpEvent, "TXBeeEventThread"}) {
  const THandlerLog frameLog = devices::kFrameCommandLog;
  // The names are the commands a request may use. The four frame commands and ResetFrameBuffer
  // carry the frame log setting; the others are registered without it.
  RegisterHandlers<TXBeeSvcMod>({
      {"TransmitDataAddr16", &TXBeeSvcMod::TransmitDataAddr16, frameLog},
      {"TransmitDataAddr64", &TXBeeSvcMod::TransmitDataAddr64, frameLog},
      {"RequestATCommand", &TXBeeSvcMod::RequestATCommand, frameLog},
      {"RequestRemoteATCommand", &TXBeeSvcMod::RequestRemoteATCommand, frameLog},
      {"TransmitData", &TXBeeSvcMod::TransmitData},
      {"ResetFrameBuffer", &TXBeeSvcMod::ResetFrameBuffer, frameLog},
      {"SpecificATCommands", &TXBeeSvcMod::SpecificATCommands},
      {"FindDevice", &TXBeeSvcMod::FindDevice},
      {"FindSerialNumberByName", &TXBeeSvcMod::FindSerialNumberByName},
      {"GetSelfSerialNumber", &TXBeeSvcMod::GetSelfSerialNumber},
      {"UpdateDeviceMaster", &TXBeeSvcMod::UpdateDeviceMaster},
      {"RequestTDCPCommand", &TXBeeSvcMod::RequestTDCPCommand},
      {"SafeTDCPCommand", &TXBeeSvcMod::SafeTDCPCommand},
      {"DistantTDCPCommand", &TXBeeSvcMod::DistantTDCPCommand},
  });
}

// Closing has to happen in this body, while the object is still a TXBeeSvcMod. Once the body ends,
// virtual calls no longer reach OnEventFrame and RunEvent of this class, and a receive thread
// still running could call them.
TXBeeSvcMod::~TXBeeSvcMod() { ClosePort(); }

std::vector<const TSettingsSection*> TXBeeSvcMod::SettingsSections() const {
  return SectionsWith(TXBeeSettings::Section());
}

void TXBeeSvcMod::StartupFromConfig(TModuleHost& Host) {
  // Attached before the port opens, because OnEventFrame drops frames while there is no host;
  // frames that arrive right after the opening would otherwise be lost as events.
  AttachHost(Host);
  const TXBeeSettings& s = Host.Config().Section<TXBeeSettings>();
  Startup(s.COMPort, s.COMTimeOut, Host.OwnerName(), OptionsFrom(Host, s));
}

void TXBeeSvcMod::Startup(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
                          const TXBeeOptions& Options) {
  // The port gets a frame set of its own and takes ownership of it; this choice makes the shared
  // radio code speak the 802.15.4 frames.
  StartPort(COMPort, COMTimeOut, OwnerName, Options, std::make_unique<TXBeeFrameSet>());
}

void TXBeeSvcMod::Shutdown() { StopPort(); }

// ------------------------------------------------------- frame commands

void TXBeeSvcMod::FrameCommand(const TRequestView& Request, TReplyWriter& Reply, const char* Name,
                               const char* BuilderName, const char* DataElement, bool AT,
                               const devices::TFrameBuild& Build) {
  // Name is the command as requested, BuilderName the builder behind it, DataElement the request
  // element that holds the data. AT is true for the two AT commands and false for the transmits.
  devices::RunFrameCommand(FrameEnv(), {Name, BuilderName, DataElement, AT}, Request, Reply, Build);
}

void TXBeeSvcMod::TransmitDataAddr16(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "TransmitDataAddr16", "TXDataAddr16", "RFData", false,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 // The option is converted before the frame id, so where both are malformed the
                 // option is the one met first.
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 // The address is passed on unchecked; TXDataAddr16 refuses any length but 4
                 // digits with kApiLibParamError.
                 return TXBeeFrameSet::TXDataAddr16(id, R.Text("DestinationAddress16"), option, Hex, Frame);
               });
}

void TXBeeSvcMod::TransmitDataAddr64(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "TransmitDataAddr64", "TXDataAddr64", "RFData", false,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 // As with the 16-bit form, the length check is left to the builder, which wants
                 // 16 digits here.
                 return TXBeeFrameSet::TXDataAddr64(id, R.Text("DestinationAddress64"), option, Hex, Frame);
               });
}

void TXBeeSvcMod::RequestATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  // A local command has neither destination nor option, so the frame id, the letters and the
  // parameter are all it needs.
  FrameCommand(Request, Reply, "RequestATCommand", "ATCommand", "ParameterValue", true,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 return TXBeeFrameSet::ATCommand(id, R.Raw("ATCommand"), Hex, Frame);
               });
}

void TXBeeSvcMod::RequestRemoteATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "RequestRemoteATCommand", "RemoteATCommand", "ParameterValue", true,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 // Both address forms go into the frame, so the request supplies the 64-bit and
                 // the 16-bit destination together.
                 return TXBeeFrameSet::RemoteATCommand(id, R.Text("DestinationAddress64"),
                                                       R.Text("DestinationAddress16"), R.Raw("ATCommand"), option,
                                                       Hex, Frame);
               });
}

void TXBeeSvcMod::TransmitData(const TRequestView& Request, TReplyWriter& Reply) {
  // Needed because the transmission goes out as a sub-request through the host, not straight to
  // the port.
  if (Host() == nullptr) throw std::runtime_error("no server to send the request to");
  const std::string address = Request.Text("RemoteAddress");
  if (address.empty()) throw std::runtime_error("RemoteAddress is not found");
  const char* command;
  const char* destination;
  // Length alone picks the address form: "0001" goes to TransmitDataAddr16, a 16-digit serial
  // number to TransmitDataAddr64, and 8 digits are a format error.
  if (address.size() == 4) {
    command = "TransmitDataAddr16";
    destination = "DestinationAddress16";
  } else if (address.size() == 16) {
    command = "TransmitDataAddr64";
    destination = "DestinationAddress64";
  } else {
    throw std::runtime_error("RemoteAddress format error");
  }
  kovel::TSubRequest call("XBEE", command);
  // RFData is passed raw along with its encode attribute, so it is decoded once, by the called
  // command. Frame id 01 is not zero because the module sends no transmit status for a frame id of
  // 0, and that status is the answer the transmit waits for.
  call.Flag("frame_log_dump", Request.Option("frame_log_dump"))
      .Elem("FrameID", "01")
      .Elem(destination, address)
      .Elem("CommandOption", "00")
      .Elem("RFData", Request.Raw("RFData"), {{"encode", Request.ElementAttr("RFData", "encode")}});
  // Success is written only after this returns; an exception from it leaves the reply without one.
  TransmitWithRetries(call);
  Reply.Success();
}

void TXBeeSvcMod::ResetFrameBuffer(const TRequestView&, TReplyWriter& Reply) {
  // The device lock keeps the reset from falling into the middle of a frame command, which runs
  // under the same lock.
  UnderDeviceLock([&] { Port().ResetFrameBuffer(); });
  Reply.Success();
}

// ----------------------------------------------------------------- TDCP

void TXBeeSvcMod::DistantTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  // TdcpService supplies this module's side; the command itself is the shared TDCP code.
  devices::TdcpDistantCommand(TdcpService(), Request, Reply);
}

}  // namespace castra
