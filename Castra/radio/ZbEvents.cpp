// ZB event frames: every received packet, TDCP message, I/O sample, modem
// status and other event frame becomes one event script run. The receive
// thread only hands a TDCP reply over to its waiting request and posts the
// frame to the device-event queue; a worker looks the sender up in the
// directory (FindDevice), decodes the frame and runs the script.
#include <stdexcept>

#include "Castra/devices/DeviceText.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/ZbSvcMod.h"
#include "Castra/radio/ZigBeeFrameSet.h"
#include "Castra/radio/ZigBeeIOSample.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

constexpr const char* kEventLogName = "TZBEventThread";

// Frame offsets of a receive packet (0x90) and an I/O sample (0x92).
constexpr std::size_t kSource64 = 4, kSource16 = 12, kOptions = 14, kData = 15;

std::string Hex2(unsigned char B) { return devices::HexForm(std::string(1, static_cast<char>(B))); }

// The RF data of a 0x90 or 0x92 frame (up to the checksum).
std::string_view RFData(std::string_view F) {
  if (F.size() < kData + 1) throw std::runtime_error("frame too short for its type");
  return F.substr(kData, F.size() - 1 - kData);
}

const char* ScriptOf(unsigned char Id, bool Tdcp) {
  switch (Id) {
    case 0x90:
      return Tdcp ? "ZB_TDCP_DATA" : "ZB_PACKET_DATA";
    case 0x92:
      return "ZB_IO_DATA";
    case 0x8A:
      return "ZB_MODEM_STATUS";
    default:
      return "ZB_OTHER";
  }
}

}  // namespace

void TZBSvcMod::OnEventFrame(std::string_view Frame) {
  if (!HasEventQueue() || Host() == nullptr) return;
  const auto id = static_cast<unsigned char>(Frame[3]);
  std::vector<std::string> fields;
  if (id == 0x90 && FOptions.UseTDCPEvent &&
      !TdcpHandOver([&] { return std::string(RFData(Frame)); }, "ZB_TDCP_DATA", fields)) {
    return;
  }
  const char* script = ScriptOf(id, !fields.empty());
  PostFrameEvent(Frame, script, std::move(fields));
}

void TZBSvcMod::RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields) {
  TModuleHost* host = Host();
  const auto id = static_cast<unsigned char>(Frame[3]);
  const bool tdcp = !TdcpFields.empty();
  const char* script = ScriptOf(id, tdcp);
  devices::TScriptParams params;
  try {
    params.emplace_back("FrameType", Hex2(id));
    if (id == 0x8A) {
      if (Frame.size() < 6) throw std::runtime_error("frame too short for its type");
      params.emplace_back("ModemStatus", Hex2(static_cast<unsigned char>(Frame[4])));
    } else if (id != 0x90 && id != 0x92) {
      params.emplace_back("FRAME_WHOLE", devices::HexForm(Frame));
    } else {
      const std::string_view data = RFData(Frame);
      const std::string source = devices::HexForm(std::string_view(Frame).substr(kSource64, 8));
      std::string network = devices::HexForm(std::string_view(Frame).substr(kSource16, 2));
      std::string identifier, type, typeId;
      kovel::TSubReply device =
          host->Call(kovel::TSubRequest("ZB", "FindDevice").Elem("NodeIdentifierOrRemoteAddress", source));
      if (device.Ok) {
        network = device.Node("NetworkAddress16");
        // The directory keeps node identifiers escaped; scripts get the text.
        identifier = kovel::XmtReplaceXMLText(device.Node("NodeIdentifier"), false);
        type = device.Node("DeviceType");
        typeId = device.Node("DeviceTypeID");
      }
      params.emplace_back("SourceAddress", source);
      params.emplace_back("NetworkAddress", network);
      params.emplace_back("NodeIdentifier", identifier);
      params.emplace_back("DeviceType", type);
      params.emplace_back("DeviceTypeID", typeId);
      params.emplace_back("ReceiveOptions", Hex2(static_cast<unsigned char>(Frame[kOptions])));
      if (tdcp) {
        params.emplace_back("TDCP_WHOLE", devices::LineText(data));
        params.emplace_back("TDCP_COUNT", std::to_string(TdcpFields.size()));
        for (std::size_t i = 0; i < TdcpFields.size(); i++) {
          params.emplace_back("TDCP_" + std::to_string(i + 1), TdcpFields[i]);
        }
      } else if (id == 0x90) {
        params.emplace_back("RFData", devices::HexForm(data));
      } else {
        // A block that fails its checks runs no script (logged below).
        devices::AddIOSampleParams(devices::BuildZBIOSamples(devices::HexForm(data)), params);
      }
    }
  } catch (const std::exception& e) {
    LogRefusedFrame(kEventLogName, std::string(script) + ":*EXCEPTION* " + e.what());
    return;
  }
  const std::string failure = devices::RunEventScript(*host, script, params);
  if (!failure.empty()) PortLog(std::string(script) + ":*ERROR* ExecuteScript failed, msg = " + failure);
}

}  // namespace castra
