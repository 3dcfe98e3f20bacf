// XBEE event frames: every received packet, I/O sample and modem status
// becomes one event script run. The receive thread only hands a TDCP reply
// over to its waiting request and posts the frame to the device-event
// queue; a worker decodes it, looks the sender up in the device master and
// runs the script.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "Castra/devices/DeviceText.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/XbeeIOSample.h"
#include "Castra/radio/XbeeSvcMod.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// Log name under which RunEvent reports a frame it could not decode; failures of look-ups and
// scripts go to the port log instead.
constexpr const char* kEventLogName = "TXBeeEventThread";

// The header fields are hex text, ready to become script parameters. Data holds the raw payload
// bytes, because the TDCP hand-over and LineText take bytes while RFData and the sample decoder
// take hex.
struct TNodeFrame {
  std::string ApiType, Source, RSSI, Options, Data;
};

std::string Hex2(unsigned char B) { return devices::HexForm(std::string(1, static_cast<char>(B))); }

// The fields of a packet or I/O sample frame (0x80 to 0x83).
TNodeFrame NodeFields(std::string_view F) {
  // Byte 3 is the API id; the start delimiter and the two length bytes come before it.
  const auto id = static_cast<unsigned char>(F[3]);
  // 0x80 and 0x82 carry a 64-bit source address, 0x81 and 0x83 a 16-bit one.
  const std::size_t addr = (id == 0x80 || id == 0x82) ? 8 : 2;
  // Four header bytes, the address, then one byte each of RSSI and options: the payload starts at
  // offset 14 for a 64-bit source and at 8 for a 16-bit one.
  const std::size_t data = 4 + addr + 2;
  // The extra byte is the checksum, so a frame with an empty payload still passes. Every read
  // below relies on this test.
  if (F.size() < data + 1) throw std::runtime_error("frame too short for its type");
  TNodeFrame n;
  n.ApiType = Hex2(id);
  n.Source = devices::HexForm(F.substr(4, addr));
  n.RSSI = Hex2(static_cast<unsigned char>(F[4 + addr]));
  n.Options = Hex2(static_cast<unsigned char>(F[5 + addr]));
  // Leaves out the trailing checksum: a 12-byte 0x81 frame gives 12 - 1 - 8 = 3 payload bytes.
  n.Data = std::string(F.substr(data, F.size() - 1 - data));
  return n;
}

// Tdcp matters for packets only. The default branch serves 0x8A, the one other id that Classify
// marks as an event.
const char* ScriptOf(unsigned char Id, bool Tdcp) {
  switch (Id) {
    case 0x80:
    case 0x81:
      return Tdcp ? "XBEE_TDCP_DATA" : "XBEE_PACKET_DATA";
    case 0x82:
    case 0x83:
      return "XBEE_IO_DATA";
    default:
      return "XBEE_MODEM_STATUS";
  }
}

}  // namespace

void TXBeeSvcMod::OnEventFrame(std::string_view Frame) {
  // Without a queue or a host there is nothing to run a script on, so the frame is dropped before
  // any decoding.
  if (!HasEventQueue() || Host() == nullptr) return;
  const auto id = static_cast<unsigned char>(Frame[3]);
  std::vector<std::string> fields;
  const bool packet = id == 0x80 || id == 0x81;
  // A false result ends the matter here and no event is posted. Otherwise fields tells what the
  // packet was: filled for TDCP data, empty for a plain packet. With UseTDCPEvent off, fields
  // stays empty and each packet counts as plain.
  if (packet && FOptions.UseTDCPEvent &&
      !TdcpHandOver([&] { return NodeFields(Frame).Data; }, "XBEE_TDCP_DATA", fields)) {
    return;
  }
  // Chosen in a statement of its own because the next one moves fields away, after which its
  // emptiness would no longer tell the packet kind.
  const char* script = ScriptOf(id, !fields.empty());
  PostFrameEvent(Frame, script, std::move(fields));
}

void TXBeeSvcMod::RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields) {
  TModuleHost* host = Host();
  const auto id = static_cast<unsigned char>(Frame[3]);
  // The field list doubles as the TDCP marker across the queue, so the worker does not have to
  // parse the payload again to know the kind.
  const bool tdcp = !TdcpFields.empty();
  std::string script = ScriptOf(id, tdcp);
  devices::TScriptParams params;
  try {
    if (id == 0x8A) {
      // Six bytes are the delimiter, two length bytes, the id, the status and the checksum.
      if (Frame.size() < 6) throw std::runtime_error("frame too short for its type");
      params.emplace_back("APIType", "8A");
      // The status is given in decimal, unlike the hex of APIType, RSSI and Options: a status byte
      // 0x0A becomes "10".
      params.emplace_back("ModemStatus", std::to_string(static_cast<unsigned char>(Frame[4])));
    } else {
      const TNodeFrame n = NodeFields(Frame);
      // The sender in the device master (empty when it is not there).
      kovel::TSubReply serial =
          host->Call(kovel::TSubRequest("XBEE", "FindSerialNumberByName").Elem("NodeIdentifierOrRemoteAddress", n.Source));
      // A failed look-up is logged but does not stop the event: the script still runs, with an
      // empty SerialNumber. The same holds for NodeIdentifier below.
      if (!serial.Ok) {
        PortLog("GetSerialNumberByRemoteAddress:*ERROR* FindSerialNumberByName failed." + serial.Failure());
      }
      kovel::TSubReply device =
          host->Call(kovel::TSubRequest("XBEE", "FindDevice").Elem("NodeIdentifierOrRemoteAddress", n.Source));
      if (!device.Ok) PortLog("GetNodeIdentifierByAddress:*ERROR* FindDevice failed." + device.Failure());
      params.emplace_back("APIType", n.ApiType);
      params.emplace_back("SourceAddress", n.Source);
      params.emplace_back("SerialNumber", serial.Ok ? serial.Node("SerialNumber") : std::string());
      // The master keeps node identifiers escaped; scripts get the text.
      params.emplace_back("NodeIdentifier",
                          device.Ok ? kovel::XmtReplaceXMLText(device.Node("NodeIdentifier"), false) : std::string());
      params.emplace_back("RSSI", n.RSSI);
      params.emplace_back("Options", n.Options);
      // Numbering starts at 1: three fields give TDCP_COUNT "3" and TDCP_1 to TDCP_3, next to the
      // whole line in TDCP_WHOLE.
      if (tdcp) {
        params.emplace_back("TDCP_WHOLE", devices::LineText(n.Data));
        params.emplace_back("TDCP_COUNT", std::to_string(TdcpFields.size()));
        for (std::size_t i = 0; i < TdcpFields.size(); i++) {
          params.emplace_back("TDCP_" + std::to_string(i + 1), TdcpFields[i]);
        }
      } else if (id == 0x80 || id == 0x81) {
        params.emplace_back("RFData", devices::HexForm(n.Data));
      } else {
        const std::string hex = devices::HexForm(n.Data);
        // An inner try, so that an undecodable sample block still reaches a script; the outer
        // handler would drop the event.
        try {
          devices::TIOSamples samples = devices::BuildXBeeIOSamples(hex);
          devices::AddIOSampleParams(samples, params);
        } catch (const std::exception&) {
          // Only the script to run changes. The parameters gathered so far stay, and the raw hex
          // goes along for the script to interpret.
          script = "XBEE_IO_OTHER";
          params.emplace_back("RFData", hex);
        }
      }
    }
  } catch (const std::exception& e) {
    // Reached for frames too short for their type and for exceptions out of the look-ups. The
    // script is not run, and the frame is named by its id.
    LogRefusedFrame(kEventLogName, std::string(ScriptOf(id, tdcp)) + ":*EXCEPTION* " + e.what());
    return;
  }
  // Kept outside the try, so that trouble in the script is not logged as a refused frame. An empty
  // result means success.
  const std::string failure = devices::RunEventScript(*host, script, params);
  if (!failure.empty()) {
    PortLog(std::string(ScriptOf(id, tdcp)) + ":*ERROR* ExecuteScript failed, msg = " + failure);
  }
}

}  // namespace castra
