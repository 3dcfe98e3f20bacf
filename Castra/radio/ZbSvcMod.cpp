/*
 * Turns named service requests into API frames for a ZB module and starts and stops its port. The
 * frame commands share one pattern: RunFrameCommand gets a lambda that builds the frame from the
 * request, and TransmitDataAddr64 adds a second one that works on the answer. TransmitData sits a
 * level higher, builds no frame and issues a TransmitDataAddr64 request instead. The address table
 * closes the loop: delivered transmits and the frame set write to it, and LearntAddr16 reads it
 * for the next transmit.
 */
#include "Castra/radio/ZbSvcMod.h"

#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/radio/ATParams.h"
#include "Castra/radio/ApiFrameCommand.h"
#include "Castra/radio/DeviceMaster.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/ZigBeeFrameSet.h"

namespace castra {

using devices::HexByte;
using devices::TZigBeeFrameSet;

namespace {

constexpr const char* kPortLogName = "ZBComLib";
constexpr const char* kCoordinator = "0000000000000000";

}  // namespace

TZBSvcMod::TZBSvcMod()
    : TRadioSvcMod({"ZB", "ZBDevice", "SafeTDCPZBReq", kPortLogName, kTdcpEvent, "TZBEventThread"}) {
  const THandlerLog frameLog = devices::kFrameCommandLog;
  // The strings are the names requests carry, and code here uses them too: TransmitData asks for
  // "TransmitDataAddr64" and RunEvent for "FindDevice". Renaming an entry breaks such calls at run
  // time, not at compile time.
  RegisterHandlers<TZBSvcMod>({
      {"RequestATCommand", &TZBSvcMod::RequestATCommand, frameLog},
      {"RequestRemoteATCommand", &TZBSvcMod::RequestRemoteATCommand, frameLog},
      {"TransmitDataAddr64", &TZBSvcMod::TransmitDataAddr64, frameLog},
      {"TransmitData", &TZBSvcMod::TransmitData},
      {"ClearAddrConvTable", &TZBSvcMod::ClearAddrConvTable, frameLog},
      {"GetAddrConvTable", &TZBSvcMod::GetAddrConvTable, frameLog},
      {"SpecificATCommands", &TZBSvcMod::SpecificATCommands},
      {"GetSelfSerialNumber", &TZBSvcMod::GetSelfSerialNumber},
      {"GetDeviceMaster", &TZBSvcMod::GetDeviceMaster},
      {"UpdateDeviceMaster", &TZBSvcMod::UpdateDeviceMaster},
      {"FindSerialNumberByName", &TZBSvcMod::FindSerialNumberByName},
      {"FindDevice", &TZBSvcMod::FindDevice},
      {"RequestTDCPCommand", &TZBSvcMod::RequestTDCPCommand},
      {"SafeTDCPCommand", &TZBSvcMod::SafeTDCPCommand},
  });
}

// The port is closed here because, once a base class destructor runs, FAddrTable and this class's
// OnEventFrame and RunEvent are gone, while the receive thread could still need them.
TZBSvcMod::~TZBSvcMod() { ClosePort(); }

std::vector<const TSettingsSection*> TZBSvcMod::SettingsSections() const {
  return SectionsWith(TZBSettings::Section());
}

void TZBSvcMod::StartupFromConfig(TModuleHost& Host) {
  // Attached before the port opens, because OnEventFrame drops frames while Host() is null.
  AttachHost(Host);
  const TZBSettings& s = Host.Config().Section<TZBSettings>();
  Startup(s.COMPort, s.COMTimeOut, Host.OwnerName(), OptionsFrom(Host, s));
}

void TZBSvcMod::Startup(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
                        const TZBOptions& Options) {
  // Emptied before StartPort, so that nothing the new receive thread learns is wiped.
  FAddrTable.Clear();
  // The frame set keeps a reference to FAddrTable and a callback on this object, so it must not
  // outlive the module.
  StartPort(COMPort, COMTimeOut, OwnerName, Options,
            std::make_unique<TZigBeeFrameSet>(FAddrTable, Options.UseEventFrame,
                                              [this](const std::string& t) { PortLog(t); }));
}

void TZBSvcMod::Shutdown() { StopPort(); }

std::string TZBSvcMod::LearntAddr16(const std::string& Addr64Hex) const {
  std::uint16_t a16 = 0;
  try {
    // An entry reset by ClearAddrConvTable holds 0xFFFE and so reads the same as an unknown
    // address; one holding 0x1A2B gives "1A2B".
    if (FAddrTable.FindAddr16(devices::ParseAddr64(Addr64Hex), a16)) return devices::Addr16Hex(a16);
  } catch (const std::exception&) {
    // A malformed address fails in the frame builder; a busy table leaves
    // the module to find the address itself.
  }
  return "FFFE";
}

// ------------------------------------------------------- frame commands

void TZBSvcMod::RequestATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::RunFrameCommand(FrameEnv(), {"RequestATCommand", "ATCommand", "ParameterValue", true, true, true}, Request,
                           Reply, [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                             const unsigned char id = HexByte(R.Raw("FrameID"));
                             return TZigBeeFrameSet::ATCommand(id, R.Raw("ATCommand"), Hex, Frame);
                           });
}

void TZBSvcMod::RequestRemoteATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::RunFrameCommand(FrameEnv(), {"RequestRemoteATCommand", "RemoteATCommand", "ParameterValue", true, true},
                           Request, Reply, [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                             const unsigned char id = HexByte(R.Raw("FrameID"));
                             const unsigned char option = HexByte(R.Raw("CommandOption"));
                             return TZigBeeFrameSet::RemoteATCommand(id, R.Text("DestinationAddress64"),
                                                                     R.Text("DestinationAddress16"),
                                                                     R.Raw("ATCommand"), option, Hex, Frame);
                           });
}

void TZBSvcMod::TransmitDataAddr64(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string dest64 = Request.Text("DestinationAddress64");
  devices::RunFrameCommand(
      FrameEnv(), {"TransmitDataAddr64", "TXDataAddr64", "RFData", false}, Request, Reply,
      [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
        const unsigned char id = HexByte(R.Raw("FrameID"));
        const unsigned char option = HexByte(R.Raw("CommandOption"));
        const unsigned char radius = HexByte(R.Raw("BroadcastRadius"));
        return TZigBeeFrameSet::TXDataAddr64(id, R.Text("DestinationAddress64"), R.Text("DestinationAddress16"), radius,
                                             option, Hex, Frame);
      },
      [&](const devices::TApiAnswer& Answer) {
        const std::string upper = devices::UpperHex(dest64);
        // Broadcast names no single module and the all-zero address is only an alias for the
        // coordinator, so neither gets an entry. The size check covers the two bytes read below,
        // at offsets 5 and 6.
        if (upper == devices::kBroadcastSerial || upper == kCoordinator || Answer.Frame.size() < 7) return;
        // The data was delivered: a table that cannot take the address does
        // not make the command fail (a repeat would deliver it twice).
        try {
          // The transmit status reports the 16-bit destination address; storing it lets the next
          // TransmitData to this module send it along.
          FAddrTable.UpdateEntry(devices::ParseAddr64(dest64), devices::Addr16At(Answer.Frame, 5));
        } catch (const std::exception& e) {
          Log("TransmitDataAddr64:*WARNING* address table not updated, " + dest64 + ": " + e.what());
        }
      });
}

void TZBSvcMod::TransmitData(const TRequestView& Request, TReplyWriter& Reply) {
  if (Host() == nullptr) throw std::runtime_error("no server to send the request to");
  const std::string address = Request.Text("RemoteAddress");
  if (!address.empty() && address.size() != 16) throw std::runtime_error("RemoteAddress format error");
  // These stand for an empty RemoteAddress: the coordinator, with its 16-bit address left unknown.
  // A given address replaces the first, and unless it is the broadcast address LearntAddr16
  // supplies the second.
  std::string dest64 = kCoordinator, dest16 = "FFFE";
  if (!address.empty()) {
    dest64 = address;
    if (devices::UpperHex(address) != devices::kBroadcastSerial) dest16 = LearntAddr16(address);
  }
  kovel::TSubRequest call("ZB", "TransmitDataAddr64");
  if (Request.Option("frame_log_dump")) call.Attr("frame_log_dump", "yes");
  // The frame id must not be zero, since a module sends no transmit status for id 00. RFData goes
  // on as it came, with its encode attribute, so its decoding is left to TransmitDataAddr64.
  call.Elem("FrameID", "01")
      .Elem("DestinationAddress64", dest64)
      .Elem("DestinationAddress16", dest16)
      .Elem("BroadcastRadius", "00")
      .Elem("CommandOption", "00")
      .Elem("RFData", Request.Raw("RFData"), {{"encode", Request.ElementAttr("RFData", "encode")}})
      .Elem("MessageBackup", Request.Raw("MessageBackup"));
  TransmitWithRetries(call);
  Reply.Success();
}

// -------------------------------------------------------- address table

void TZBSvcMod::ClearAddrConvTable(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string address = Request.Text("Address64");
  if (address.empty()) {
    FAddrTable.Clear();
  } else {
    // The entry keeps its slot and is still listed, with FFFE, so the positions of the other
    // entries do not change.
    FAddrTable.UpdateEntry(devices::ParseAddr64(address), 0xFFFE);
  }
  Reply.Success();
}

void TZBSvcMod::GetAddrConvTable(const TRequestView&, TReplyWriter& Reply) {
  // Copied before Success is called, so a lock timeout raises before the reply is filled, and the
  // XML is built without holding the table lock.
  const std::vector<devices::TZigBeeAddrEntry> entries = FAddrTable.Snapshot();
  Reply.Success();
  TXmlElement records = Reply.Block("List").Add("Records");
  for (const devices::TZigBeeAddrEntry& e : entries) {
    TXmlElement item = records.Add("Item");
    item.Add("Address64", devices::Addr64Hex(e.Addr64));
    item.Add("Address16", devices::Addr16Hex(e.Addr16));
  }
}

}  // namespace castra
