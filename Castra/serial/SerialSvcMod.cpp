/*
 * Serves the SERIAL commands: a handler resolves the port a request names, turns the SerialData
 * text into bytes and writes them, and a query then waits through FGlobals for the device's
 * answer. Startup builds FDeviceList and the title table from its options and goes online once
 * both are complete. Handlers work on plain references into FDeviceList, so the list must stay
 * unchanged until Shutdown has taken the module offline. Failures leave a handler as exceptions.
 */
#include "Castra/serial/SerialSvcMod.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/devices/SerialSettings.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/serial/FaxSubmission.h"
#include "kovel/KovelTools.h"

namespace castra {

using devices::TFirmataComOperation;
using devices::TReplyOutcome;
using devices::TReplyResult;
using devices::TReplyWait;

namespace {

const char* const kPortLogName = "FirmataComLib";

// Changes ASCII a to z and passes other bytes through, such as those of UTF-8 letters.
// FTitleComConvTbl is both filled and searched through this function, so the two sides must keep
// the same folding.
std::string Upper(std::string Text) {
  for (char& c : Text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Text;
}

// Reads a configured flag by its first letter alone: "True", "true" and "T" switch it on, while
// "1", "yes" and an empty text leave it off.
bool FirstLetterT(const std::string& Text) { return !Text.empty() && (Text[0] == 'T' || Text[0] == 't'); }

// Refuses data the transmit buffer cannot hold.
void CheckTransmitSize(size_t Bytes) {
  // Exactly 1025 bytes still pass; 1026 are refused.
  if (Bytes > TSerialSvcMod::kTransmitBufferSize) {
    throw std::runtime_error("SerialData too long (" + std::to_string(Bytes) + " bytes, at most " +
                             std::to_string(TSerialSvcMod::kTransmitBufferSize) + ")");
  }
}

// The bytes of a hex text; too long a text is refused before it is
// converted, so its length costs nothing.
std::string HexData(const std::string& Data) {
  // Two digits make one byte, so once an odd count is refused the halved size is exact: 2050
  // digits give 1025 bytes and pass, 2052 give 1026 and are refused.
  if (Data.size() % 2 != 0) throw std::runtime_error("SerialData format error");
  CheckTransmitSize(Data.size() / 2);
  return devices::HexToBytes(Data);
}

}  // namespace

TSerialSvcMod::TSerialSvcMod() : TServiceModule("SERIAL") {
  // Commands are bound to their methods by name here, so a new command method also needs an entry
  // in this table.
  RegisterHandlers<TSerialSvcMod>({
      {"TransmitData", &TSerialSvcMod::TransmitData},
      {"QueryString", &TSerialSvcMod::QueryString},
      {"QueryTWE", &TSerialSvcMod::QueryTWE},
      {"QuerySysEx", &TSerialSvcMod::QuerySysEx},
      {"FindDevice", &TSerialSvcMod::FindDevice},
      {"CountStringBuffer", &TSerialSvcMod::CountStringBuffer},
      {"ReadStringFromBuffer", &TSerialSvcMod::ReadStringFromBuffer},
      {"GetDeviceList", &TSerialSvcMod::GetDeviceList},
      {"ConvFirmataString", &TSerialSvcMod::ConvFirmataString},
      {"SubmitFaxDocument", &TSerialSvcMod::SubmitFaxDocument},
  });
}

// After a Shutdown this finds empty containers and null pointers and has nothing left to do.
TSerialSvcMod::~TSerialSvcMod() { ClosePorts(); }

std::vector<const TSettingsSection*> TSerialSvcMod::SettingsSections() const {
  return {&TSerialSettings::Section(), &TScriptSettings::Section()};
}

void TSerialSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  const TServerSettings& c = Host.Config();
  const TSerialSettings& serial = c.Section<TSerialSettings>();
  TSerialOptions o;
  for (size_t i = 0; i < serial.COMPort_List.size(); i++) {
    // The setting lists run in parallel and COMPort_List sets the count. A shorter list yields ""
    // for the ports it does not reach: with three ports and one baud rate, the second and third
    // port get an empty BaudRate. Surplus entries in the other lists are ignored.
    auto at = [i](const std::vector<std::string>& l) { return i < l.size() ? l[i] : std::string(); };
    // The values fill the port configuration by position. They are all strings, so a swapped pair
    // would still compile; keep this order in step with the fields of TSerialPortConfig.
    o.Ports.push_back({at(serial.COMPort_List), at(serial.Type_List), at(serial.BufferedMode_List),
                       at(serial.BaudRate_List), at(serial.DataBits_List), at(serial.StopBits_List),
                       at(serial.ParityBit_List), at(serial.FlowControl_List), at(serial.Title_List)});
  }
  o.PortFolder = c.SerialPortFolder;
  o.StringBufferLimit = serial.StringBufferLimit;
  o.ReopenInterval = serial.ReopenInterval;
  o.EventWorkers = c.Section<TScriptSettings>().SessionPool;
  Startup(Host.OwnerName(), c.ConfigFolderName + "/Temp", o);
}

// Prepares one environment for all ports, then creates them in configuration order. An exception
// on the way closes the ports created so far and is replaced by one general error, while its
// detail goes to the log. Ports are appended, so FDeviceList must be empty on entry; Shutdown and
// a failed start both leave it so.
void TSerialSvcMod::Startup(const std::string& OwnerName, const std::string& FaxTempFolder,
                            const TSerialOptions& Options) {
  FOwnerName = OwnerName;
  FFaxTempFolder = FaxTempFolder;
  FOptions = Options;
  TModuleHost* host = Host();

  devices::TSerialPortEnv env;
  env.PortFolder = Options.PortFolder;
  // A limit of zero or less becomes 1, because casting a negative number to size_t would give a
  // huge limit instead of a small one.
  env.ListLimit = Options.StringBufferLimit > 0 ? static_cast<size_t>(Options.StringBufferLimit) : 1;
  env.ReopenMs = Options.ReopenInterval;
  env.Log = devices::PortLogTo(host, kPortLogName);
  try {
    // Without a host, env carries no event queue, script runner or globals, and Await later
    // refuses the queries.
    if (host != nullptr) {
      FGlobals = host->GlobalParams();  // nullptr: queries say so when asked
      FQueue = devices::TDeviceEventQueue::Shared(Options.EventWorkers);
      env.Queue = FQueue;
      env.RunScript = devices::EventScriptRunner(*host, kPortLogName);
    }
    env.Globals = FGlobals;
    for (const auto& port : Options.Ports) {
      const int rate = static_cast<int>(TRequestView::ParseInt(port.BaudRate, INT32_MIN, INT32_MAX, "BaudRate"));
      FDeviceList.push_back(
          std::make_unique<TFirmataComOperation>(port, rate, FirstLetterT(port.BufferedMode), env));
      // emplace keeps an existing entry, so when two ports share a title, in whatever letter case,
      // the port configured first owns it. A port without a title is reachable by its port name
      // only.
      if (!port.Title.empty()) FTitleComConvTbl.emplace(Upper(port.Title), port.COMPort);
    }
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* initialization failed. msg =") + e.what());
    // Nothing stays open after a start that failed.
    ClosePorts();
    throw std::runtime_error("Initialaization failed.");
  }
  // Comes last, so that commands meet the complete port list.
  SetOnline(true);
  Log("SERIAL startup...");
}

// Goes offline before closing, because handlers hold references to the port objects that
// ClosePorts destroys.
void TSerialSvcMod::Shutdown() {
  GoOffline();
  ClosePorts();
  Log("SERIAL shutdown.");
}

// The ports are destroyed first, while this module still holds the queue and the globals they were
// given.
void TSerialSvcMod::ClosePorts() {
  FDeviceList.clear();
  FTitleComConvTbl.clear();
  FQueue.reset();
  FGlobals.reset();
}

// Titles are tried before port names, so a title that equals another port's name wins: if port A
// has the title "B", a request for "b" reaches A and not the port named B. A title entry with an
// empty port name is passed over and the search goes on by name.
std::string TSerialSvcMod::GetComPortByTitle(const std::string& Title) const {
  auto it = FTitleComConvTbl.find(Upper(Title));
  if (it != FTitleComConvTbl.end() && !it->second.empty()) return it->second;
  for (const auto& port : FDeviceList) {
    if (devices::SameName(port->FComName, Title)) return port->FComName;
  }
  return "";
}

TFirmataComOperation& TSerialSvcMod::PortObject(const std::string& ComPort) const {
  for (const auto& port : FDeviceList) {
    if (devices::SameName(port->FComName, ComPort)) return *port;
  }
  throw std::runtime_error("COMPort not found");
}

// Works in two steps, from title or port name to the configured name and from that to the object.
// The reference stays valid only while FDeviceList holds the port, that is until ClosePorts.
TFirmataComOperation& TSerialSvcMod::RequestPort(const TRequestView& Request) const {
  const std::string given = Request.Text("COMPort");
  if (given.empty()) throw std::runtime_error("COMPort parameter error");
  const std::string name = GetComPortByTitle(given);
  if (name.empty()) throw std::runtime_error("COMPort not found");
  return PortObject(name);
}

// The check counts the trailing bytes too: 1025 data bytes plus a CR make 1026 and are refused
// before anything is written.
void TSerialSvcMod::WritePort(TFirmataComOperation& Port, const std::string& Bytes) const {
  CheckTransmitSize(Bytes.size());
  Port.Write(Bytes);
}

// The returned function captures Port and Bytes by reference, so both must outlive it, and Bytes
// must not be a temporary. The queries meet this by keeping their bytes in a local variable until
// Await has returned.
std::function<void()> TSerialSvcMod::Transmitter(TFirmataComOperation& Port, const std::string& Bytes) const {
  return [this, &Port, &Bytes] {
    try {
      WritePort(Port, Bytes);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("TransmitData failed, ") + e.what());
    }
  };
}

// Trailing bytes are added after decoding, in the fixed order CR, LF, NUL: hex "41" with all three
// options gives 41 0D 0A 00. Null lets the caller rule out the last one. An encode other than
// exactly "string" or "hex" is refused.
std::string TSerialSvcMod::TransmitBytes(const TRequestView& Request, bool Null) const {
  const std::string data = Request.Raw("SerialData");
  const std::string encode = Request.ElementAttr("SerialData", "encode");
  std::string bytes;
  if (encode == "string") {
    bytes = kovel::XmtReplaceXMLText(data, false);
  } else if (encode == "hex") {
    bytes = HexData(data);
  } else {
    throw std::runtime_error("invalid encode");
  }
  if (Request.Option("trailing_cr")) bytes.push_back('\r');
  if (Request.Option("trailing_lf")) bytes.push_back('\n');
  if (Null && Request.Option("trailing_null")) bytes.push_back('\0');
  return bytes;
}

TReplyResult TSerialSvcMod::Await(TFirmataComOperation& Port, const TReplyWait& Wait,
                                  const std::function<void()>& Send, const std::function<void(int)>& AfterSlice) {
  if (!FGlobals) throw std::runtime_error("SESSION service not found");
  // Taken before the question is sent. A port that was lost and reopened during the wait reports
  // open again, but its count differs, so the wait ends instead of running on for an answer that
  // belonged to the earlier connection.
  const std::uint64_t opens = Port.Opens();
  TReplyResult r = devices::AwaitReply(*FGlobals, Wait, Send, AfterSlice,
                                       [&Port, opens] { return !Port.IsOpen() || Port.Opens() != opens; });
  // A lost port becomes an exception here, so the queries can report whatever else is not Answered
  // as a timeout.
  if (r.Outcome == TReplyOutcome::Aborted) {
    throw std::runtime_error(Port.FComName + " was lost while waiting for the reply");
  }
  return r;
}

void TSerialSvcMod::TransmitData(const TRequestView& Request, TReplyWriter& Reply) {
  TFirmataComOperation& port = RequestPort(Request);
  if (Request.Raw("SerialData").empty()) throw std::runtime_error("SerialData is empty");
  WritePort(port, TransmitBytes(Request, true));
  Reply.Success();
}

void TSerialSvcMod::QueryString(const TRequestView& Request, TReplyWriter& Reply) {
  TFirmataComOperation& port = RequestPort(Request);
  const std::string data = Request.Raw("SerialData");
  if (data.empty()) throw std::runtime_error("SerialData is empty");
  // The data is taken as text without looking at an encode attribute, unlike in TransmitData and
  // QueryTWE.
  std::string bytes = kovel::XmtReplaceXMLText(data, false);
  if (Request.Option("trailing_cr")) bytes.push_back('\r');
  if (Request.Option("trailing_lf")) bytes.push_back('\n');
  TReplyWait wait{"STRING_STORE_REPLY_" + port.FComName, "STRING_REPLY_FRAME_" + port.FComName,
                  devices::kStringReplyEvent, 5, 1000};
  TReplyResult r = Await(port, wait, Transmitter(port, bytes));
  if (r.Outcome != TReplyOutcome::Answered) {
    Log("QueryString:*ERROR* reply string timeout, key = " + wait.WaitKey);
    throw std::runtime_error("could not receive the reply string");
  }
  // An empty reply counts as an answer here, whereas QuerySysEx and QueryTWE refuse one.
  Reply.Success();
  Reply.Node("ReplyStringData", r.Reply);
}

void TSerialSvcMod::QuerySysEx(const TRequestView& Request, TReplyWriter& Reply) {
  TFirmataComOperation& port = RequestPort(Request);
  const std::string data = Request.Raw("SerialData");
  if (data.empty()) throw std::runtime_error("SerialData is empty");
  const std::string byte = Request.Text("ReplySysExCommandByte");
  if (byte.empty()) throw std::runtime_error("ReplySysExCommandByte is empty");
  std::string bytes;
  // Converting before Await reports bad hex without starting a wait. The prefix is the one
  // Transmitter uses, so both kinds of failure read alike.
  try {
    bytes = HexData(data);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("TransmitData failed, ") + e.what());
  }
  // The command byte goes into both keys as the request gives it, so queries for different bytes
  // on one port wait on separate keys.
  TReplyWait wait{"SYSEX_STORE_REPLY_" + port.FComName + "_" + byte,
                  "SYSEX_REPLY_FRAME_" + port.FComName + "_" + byte, devices::kSysExReplyEvent, 5, 1000};
  TReplyResult r = Await(port, wait, Transmitter(port, bytes));
  if (r.Outcome != TReplyOutcome::Answered) {
    Log("QuerySysEx:*ERROR* SYSEX reply timeout, key = " + wait.WaitKey);
    throw std::runtime_error("could not receive the SYSEX reply");
  }
  if (r.Reply.empty()) throw std::runtime_error("SYSEX reply was incorrect");
  Reply.Success();
  Reply.Node("ReplySysExData", r.Reply);
}

void TSerialSvcMod::QueryTWE(const TRequestView& Request, TReplyWriter& Reply) {
  TFirmataComOperation& port = RequestPort(Request);
  const std::string data = Request.Raw("SerialData");
  if (data.empty()) throw std::runtime_error("SerialData is empty");
  if (Request.ElementAttr("SerialData", "encode") != "string") throw std::runtime_error("invalid encode");
  const std::string byte = Request.Text("ReplyTWECommandByte");
  if (byte.empty()) throw std::runtime_error("ReplyTWECommandByte is empty");
  std::string bytes = kovel::XmtReplaceXMLText(data, false);
  if (Request.Option("trailing_cr")) bytes.push_back('\r');
  if (Request.Option("trailing_lf")) bytes.push_back('\n');
  const bool retry = Request.Option("retry_send");
  TReplyWait wait{"TWE_STORE_REPLY_" + port.FComName + "_" + byte, "TWE_REPLY_FRAME_" + port.FComName + "_" + byte,
                  devices::kTWEReplyEvent, 10, 500};
  // With retry_send the same bytes are written again from the slice callback, so the device may
  // get the question more than once. These writes bypass Transmitter, so a failure carries its own
  // text without the "TransmitData failed, " prefix.
  TReplyResult r = Await(
      port, wait, [&] { WritePort(port, bytes); },
      [&](int) {
        if (!retry) return;
        Log("QueryTWE:*WARNING* retrying to send a request packet, key = " + wait.WaitKey);
        WritePort(port, bytes);
      });
  if (r.Outcome != TReplyOutcome::Answered) {
    Log("QueryTWE:*ERROR* TWE reply timeout, key = " + wait.WaitKey);
    throw std::runtime_error("could not receive the TWE reply");
  }
  if (r.Reply.empty()) throw std::runtime_error("TWE reply was incorrect");
  Reply.Success();
  Reply.Node("ReplyTWEData", r.Reply);
}

void TSerialSvcMod::FindDevice(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string given = Request.Text("TitleOrCOMPort");
  if (given.empty()) throw std::runtime_error("TitleOrCOMPort is null");
  const std::string name = GetComPortByTitle(given);
  if (name.empty()) throw std::runtime_error("TitleOrCOMPort not found");
  Reply.Success();
  Reply.Node("COMPort", name);
}

void TSerialSvcMod::CountStringBuffer(const TRequestView& Request, TReplyWriter& Reply) {
  // Checked ahead of RequestPort, which would word an empty name as "COMPort parameter error".
  if (Request.Text("COMPort").empty()) throw std::runtime_error("COMPort is null");
  TFirmataComOperation& port = RequestPort(Request);
  if (!port.FBufferedMode) throw std::runtime_error("BufferedMode is disabled");
  Reply.Success();
  Reply.Node("Count", static_cast<std::int64_t>(port.CountBuffer()));
}

void TSerialSvcMod::ReadStringFromBuffer(const TRequestView& Request, TReplyWriter& Reply) {
  if (Request.Text("COMPort").empty()) throw std::runtime_error("COMPort is null");
  TFirmataComOperation& port = RequestPort(Request);
  if (!port.FBufferedMode) throw std::runtime_error("BufferedMode is disabled");
  std::string entry;
  size_t left = 0;
  // The entry and the number left come from one call, so Count belongs to this read; a separate
  // CountBuffer call could already include lines received since.
  if (!port.TakeOldest(entry, left)) throw std::runtime_error("StringBuffer is empty");
  Reply.Success();
  Reply.NodeEscaped("String", entry);
  Reply.Node("Count", static_cast<std::int64_t>(left));
}

void TSerialSvcMod::GetDeviceList(const TRequestView& Request, TReplyWriter& Reply) {
  try {
    Reply.Success();
    TXmlElement list = Reply.Block("Document").Add("DeviceList");
    // Items follow the configuration order. BufferedMode is written in a form that FirstLetterT
    // would read back to the same value.
    for (const auto& port : FDeviceList) {
      TXmlElement item = list.Add("Item");
      item.Add("COMPort", port->FComName);
      item.Add("Type", port->FDeviceType);
      item.Add("BufferedMode", port->FBufferedMode ? "True" : "False");
      item.Add("BaudRate", static_cast<std::int64_t>(port->FBaudRate));
      item.Add("DataBits", port->FDataBits);
      item.Add("StopBits", port->FStopBits);
      item.Add("ParityBit", port->FParityBit);
      item.Add("FlowControl", port->FFlowControl);
      item.Add("Title", port->FTitle);
    }
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
}

// Each byte of the text travels as two 7-bit bytes, the low seven bits first and the top bit
// second. Byte E9 becomes 69 01, and decoding computes 0x69 + 1 * 128 = 0xE9.
void TSerialSvcMod::ConvFirmataString(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string mode = Request.Attr("mode");
  if (mode != "encode" && mode != "decode") throw std::runtime_error("mode error");
  const std::string data = Request.Raw("Data");
  if (data.empty()) throw std::runtime_error("Data is null");
  std::string value;
  if (mode == "encode") {
    std::string seven;
    for (unsigned char b : kovel::XmtReplaceXMLText(data, false)) {
      seven.push_back(static_cast<char>(b & 0x7F));
      seven.push_back(static_cast<char>(b >> 7));
    }
    value = devices::HexForm(seven);
  } else {
    // One character takes two bytes, hence four hex digits, and any other length would split a
    // pair. The cap of 2048 digits allows at most 512 characters.
    if (data.size() % 4 != 0) throw std::runtime_error("incorrect hex format");
    if (data.size() > 2048) throw std::runtime_error("hex data too big");
    const std::string seven = devices::HexToBytes(data);
    std::string bytes;
    for (size_t i = 0; i + 1 < seven.size(); i += 2) {
      const auto b = static_cast<unsigned char>(static_cast<unsigned char>(seven[i]) +
                                                static_cast<unsigned char>(seven[i + 1]) * 128);
      // A zero character ends the text whatever follows it: 41 00 00 00 42 00 decodes to "A".
      if (b == 0) break;
      bytes.push_back(static_cast<char>(b));
    }
    value = kovel::XmtReplaceXMLText(devices::SerialLineText(bytes), true);
  }
  Reply.Success();
  Reply.Node("Value", value);
}

void TSerialSvcMod::SubmitFaxDocument(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TFaxSettings fax;
  if (Host() != nullptr) {
    fax.Command = Host()->Config().Section<TSerialSettings>().FaxCommand;
    // A timeout outside the range moves to the nearer bound, so 0 becomes 1. Without a host, fax
    // keeps the defaults of TFaxSettings.
    fax.TimeoutSeconds = std::clamp(Host()->Config().Section<TSerialSettings>().FaxTimeout, 1, 86400);
  }
  try {
    const std::string number = devices::SubmitFaxDocument(Request, FFaxTempFolder, fax);
    Log("SubmitFaxDocument: fax document submitted. fax = " + number);
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
  Reply.Success();
}

}  // namespace castra
