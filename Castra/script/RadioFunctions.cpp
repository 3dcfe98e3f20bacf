// Script functions for the radio modules: xbee_* talk to the XBEE service
// (XBee 802.15.4 modules), zb_* to the ZB service (XBee ZB modules on a
// ZigBee network). Each checks its arguments, sends one or two requests in
// process and turns the reply into Lua values; the services do the radio
// work.
//
// A device is named by a text the service resolves (node identifier,
// serial number, 16-bit address, "*" for broadcast, "" for the server's own
// module); it is sent escaped, so "*", "<" and "&" arrive as the service
// compares them. The functions that drive a pin or ask a sample resolve the
// name first (FindSerialNumberByName), then address the module by the rules
// of kPins and TAddressing below, the same for both services.
//
// Argument errors end the script run; everything after that (a request
// answered "Fail", a broadcast address where a single module is needed) is
// logged as "<function>:*EXCEPTION* <text>" and the script gets false. A
// failed request reads "<Command> failed, " and the service's text.
//
// Texts that come from radios (node identifiers, TDCP answers, frame
// dumps) reach the script byte for byte: they are unescaped where the
// service escaped them and never reduced to the code page's repertoire.
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Castra/script/RequestFailure.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::script {

namespace {

constexpr const char* kXBee = "XBEE";
constexpr const char* kZigBee = "ZB";
constexpr const char* kBroadcastSerial = "000000000000FFFF";
// The most retries a script may ask of SafeTDCPCommand; the service keeps
// to the same bound.
constexpr int kMaxTdcpRetry = 20;

// A text of a reply with the protocol's escaping undone, every byte kept.
std::string Unescaped(const char* Text) { return kovel::XmtReplaceXMLText(Text, false); }

// The child elements of Node, in order.
std::vector<pugi::xml_node> ElementsOf(pugi::xml_node Node) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : Node.children()) {
    if (c.type() == pugi::node_element) out.push_back(c);
  }
  return out;
}

// The texts of the children of List/Records, as the reply has them.
std::vector<std::string> RecordTexts(const kovel::TSubReply& R) {
  std::vector<std::string> out;
  for (pugi::xml_node n : ElementsOf(R.Path("List/Records"))) out.emplace_back(n.text().get());
  return out;
}

void PushFlags(const TScriptCallFrame& F, const std::vector<bool>& Flags) {
  lua_createtable(F.L(), static_cast<int>(Flags.size()), 0);
  int i = 0;
  for (bool flag : Flags) {
    F.PushBool(flag);
    lua_rawseti(F.L(), -2, ++i);
  }
}

// The name of a ZigBee device type code; other codes unchanged.
std::string DeviceTypeName(const std::string& Code) {
  if (Code == "00") return "coordinator";
  if (Code == "01") return "router";
  if (Code == "02") return "end device";
  return Code;
}

// The device named by argument 1, as the service's request element.
kovel::TNameValue DeviceName(const TScriptCallFrame& F, int Arg = 1) {
  return {"NodeIdentifierOrRemoteAddress", F.Escape(F.Plain(Arg))};
}

[[noreturn]] void EndRun(const TScriptCallFrame& F, const char* What) {
  throw EScriptRunEnd(std::string(What) + " (" + F.Name() + ")");
}

// ---- the channel and address rules ----

// A pin a dio or duty function drives: a script's channel from First to
// Last becomes the AT command Letter followed by (channel - First); a level
// is sent as On or Off.
struct TPin {
  const char* Function;
  int First, Last;
  char Letter;
  const char* On;
  const char* Off;
};

constexpr TPin kPins[] = {
    {"xbee_dio", 0, 7, 'D', "5", "4"},
    {"xbee_duty", 0, 1, 'M', nullptr, nullptr},
    {"zb_dio", 0, 5, 'D', "05", "04"},
    {"zb_dio", 10, 12, 'P', "05", "04"},
};

// The pin of the calling function for Channel; a channel no row holds ends
// the run.
const TPin& PinOf(const TScriptCallFrame& F, int Channel) {
  for (const TPin& p : kPins) {
    if (std::string_view(p.Function) == F.Name() && Channel >= p.First && Channel <= p.Last) return p;
  }
  EndRun(F, "incorrect parameter values");
}

std::string PinCommand(const TPin& P, int Channel) { return P.Letter + std::to_string(Channel - P.First); }

// How the second request addresses the module the name resolved to.
enum class TAddressing {
  ModuleOrRemote,  // the own module by an empty address, any other by its serial number
  Serial,          // always the serial number, the own module's too
  SingleModule,    // as ModuleOrRemote; the broadcast address is refused
};

struct TResolved {
  std::string Serial;
  bool Self = false;
};

// The module the device name of argument 1 names (FindSerialNumberByName).
TResolved Resolve(const TScriptCallFrame& F, const char* Class) {
  kovel::TSubReply r = RaiseIfFailed(F.Call(kovel::TSubRequest(Class, "FindSerialNumberByName").Elems({DeviceName(F)})),
                          "FindSerialNumberByName");
  return {r.Node("SerialNumber"), r.Node("IsSelfDevice") == "True"};
}

// The RemoteAddress element of the second request.
std::string RemoteAddress(const TScriptCallFrame& F, const TResolved& Module, TAddressing How) {
  if (How == TAddressing::SingleModule && Module.Serial == kBroadcastSerial) {
    throw ELUASessionCtrlError(std::string("device address error (") + F.Name() + ")");
  }
  if (How == TAddressing::Serial) return Module.Serial;
  return Module.Self ? std::string() : Module.Serial;
}

// Resolves the device, then sends Command of Class with RemoteAddress first
// and the element Name after it (when given, with Attrs); the reply.
kovel::TSubReply ToModule(const TScriptCallFrame& F, const char* Class, TAddressing How, const std::string& Command,
                   const char* Name = nullptr, const std::string& Value = {},
                   const std::vector<kovel::TNameValue>& Attrs = {}) {
  const TResolved module = Resolve(F, Class);
  kovel::TSubRequest q(Class, Command);
  q.Elem("RemoteAddress", RemoteAddress(F, module, How));
  if (Name != nullptr) q.Elem(Name, Value, Attrs);
  return RaiseIfFailed(F.Call(q), Command);
}

// ---- shared bodies ----

// name(device, channel, level)
int Dio(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(3);
  const int channel = F.Int(2);
  const bool level = F.Flag(3);
  const TPin& pin = PinOf(F, channel);
  ToModule(F, Class, TAddressing::ModuleOrRemote, PinCommand(pin, channel), "Config", level ? pin.On : pin.Off);
  return F.PushTrue();
}

// name(device, hex RF data)
int TransmitData(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(2);
  const std::string data = F.Plain(2);
  if (data.empty()) EndRun(F, "parameter error");
  if (data.size() % 2 != 0) EndRun(F, "incorrect hex format");
  ToModule(F, Class, TAddressing::Serial, "TransmitData", "RFData", data, {{"encode", "hex"}});
  return F.PushTrue();
}

// name(device): true, ADC table, DIO table of the module's first sample.
int ForceSample(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(1);
  kovel::TSubReply r = ToModule(F, Class, TAddressing::SingleModule, "IS");
  std::vector<std::pair<std::string, std::string>> adc, dio;
  const std::vector<pugi::xml_node> samples = ElementsOf(r.Path("Document/IOSamples"));
  if (!samples.empty()) {
    auto read = [](pugi::xml_node Block, std::vector<std::pair<std::string, std::string>>& To) {
      for (pugi::xml_node e : ElementsOf(Block)) {
        To.emplace_back(e.child("Channel").text().get(), e.child("Value").text().get());
      }
    };
    read(samples.front().child("ADC"), adc);
    read(samples.front().child("DIO"), dio);
  }
  F.BeginResults();
  F.PushTrue();
  F.PushRecord(adc);
  F.PushRecord(dio);
  return 3;
}

// The AT command and hex parameter of arguments 2 and 3, checked.
std::pair<std::string, std::string> ATArguments(const TScriptCallFrame& F) {
  std::string command = F.Plain(2), parameter = F.Plain(3);
  if (command.size() != 2) EndRun(F, "invalid AT command");
  if (parameter.size() % 2 != 0) EndRun(F, "incorrect hex format");
  return {std::move(command), std::move(parameter)};
}

// UserATCommand to the resolved module; true, the frames table and the
// command data. The reply's FrameData joins the frames unless LeaveFrame.
int ATCommand(TScriptCallFrame& F, const char* Class, const std::string& Command, const std::string& Parameter,
              const std::string* Option, const std::vector<kovel::TNameValue>& Attrs, bool LeaveFrame) {
  const TResolved module = Resolve(F, Class);
  const std::string remote = RemoteAddress(F, module, TAddressing::ModuleOrRemote);
  kovel::TSubRequest q(Class, "UserATCommand");
  q.Attrs(Attrs).Elem("RemoteAddress", remote).Elem("ATCommand", Command);
  if (Option != nullptr && !remote.empty()) q.Elem("CommandOption", *Option);
  q.Elem("ParameterValue", Parameter, {{"encode", "hex"}});
  kovel::TSubReply r = RaiseIfFailed(F.Call(q), "UserATCommand");
  std::vector<std::string> frames = RecordTexts(r);
  if (!LeaveFrame) frames.push_back(r.Node("FrameData"));
  F.BeginResults();
  F.PushTrue();
  F.PushList(frames);
  F.PushText(r.Node("CommandData"));
  return 3;
}

// A TDCP request's answer: true and the reply's records as they came.
int TdcpReply(TScriptCallFrame& F, const kovel::TSubRequest& Q, const std::string& Command) {
  kovel::TSubReply r = RaiseIfFailed(F.Call(Q), Command);
  F.BeginResults();
  F.PushTrue();
  F.PushList(RecordTexts(r));
  return 2;
}

// name(device, TDCP command[, no result[, frame dump]])
int TdcpCommand(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(2, 4);
  kovel::TSubRequest q(Class, "RequestTDCPCommand");
  q.Flag("no_result", F.Flag(3)).Flag("frame_log_dump", F.Flag(4));
  q.Elems({DeviceName(F), {"TDCPCommand", F.Escape(F.Text(2))}});
  return TdcpReply(F, q, "RequestTDCPCommand");
}

// name(device, TDCP command[, retries (2)[, frame dump]])
int TdcpSafeRetry(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(2, 4);
  int retries = F.Given(3) ? F.Int(3) : 2;
  if (retries > kMaxTdcpRetry) {
    F.Log(std::string(F.Name()) + ":*WARNING* retry count " + std::to_string(retries) + " is more than " +
          std::to_string(kMaxTdcpRetry) + ", " + std::to_string(kMaxTdcpRetry) + " is sent");
    retries = kMaxTdcpRetry;
  }
  kovel::TSubRequest q(Class, "SafeTDCPCommand");
  q.Attr("no_result", "no").Attr("exclusive", "yes").Attr("max_retry", std::to_string(retries));
  q.Flag("frame_log_dump", F.Flag(4));
  q.Elems({DeviceName(F), {"TDCPCommand", F.Escape(F.Text(2))}});
  return TdcpReply(F, q, "SafeTDCPCommand");
}

// name(): true and the own module's serial number; with the 16-bit address
// too when WithAddress.
int MySerialNumber(TScriptCallFrame& F, const char* Class, bool WithAddress) {
  kovel::TSubReply r = RaiseIfFailed(F.Call(kovel::TSubRequest(Class, "GetSelfSerialNumber")), "GetSelfSerialNumber");
  const std::string serial = r.Node("SerialNumber");
  if (serial.empty()) throw ELUASessionCtrlError("serial_number is null");
  F.BeginResults();
  F.PushTrue();
  F.PushText(serial);
  if (!WithAddress) return 2;
  F.PushText(r.Node("MyAddress16"));
  return 3;
}

// ---- XBEE ----

// xbee_all_list(): true, serial numbers, 16-bit addresses, node
// identifiers and local flags of the device master.
CASTRA_SCRIPT_FUNCTION(xbee_all_list) {
  F.ExpectCount(0);
  const std::string self =
      RaiseIfFailed(F.Call(kovel::TSubRequest(kXBee, "GetSelfSerialNumber")), "GetSelfSerialNumber").Node("SerialNumber");
  kovel::TSubReply r =
      RaiseIfFailed(F.Call(kovel::TSubRequest("MASTERS", "GetMaster").Elem("MasterName", "XBeeDevice")), "GetMaster");
  std::vector<std::string> serials, addresses, names;
  std::vector<bool> local;
  for (pugi::xml_node item : ElementsOf(r.Path("Document/Master/List"))) {
    const std::string serial = item.child("SerialNumber").text().get();
    serials.push_back(Unescaped(serial.c_str()));
    addresses.push_back(Unescaped(item.child("MyAddress16").text().get()));
    names.push_back(Unescaped(item.child("NodeIdentifier").text().get()));
    local.push_back(serial == self);
  }
  F.BeginResults();
  F.PushTrue();
  F.PushList(serials);
  F.PushList(addresses);
  F.PushList(names);
  PushFlags(F, local);
  return 5;
}

// xbee_find_device(device): true, 16-bit address, serial number, node
// identifier, local flag.
CASTRA_SCRIPT_FUNCTION(xbee_find_device) {
  F.ExpectCount(1);
  kovel::TSubReply r = RaiseIfFailed(F.Call(kovel::TSubRequest(kXBee, "FindDevice").Elems({DeviceName(F)})), "FindDevice");
  F.BeginResults();
  F.PushTrue();
  for (const char* name : {"Address16", "SerialNumber", "NodeIdentifier"}) F.PushText(Unescaped(r.Node(name).c_str()));
  F.PushBool(r.Node("IsSelfDevice") == "True");
  return 5;
}

CASTRA_SCRIPT_FUNCTION(xbee_my_serial_number) { return MySerialNumber(F, kXBee, true); }

// xbee_at_command(device, AT command, hex parameter[, command option])
CASTRA_SCRIPT_FUNCTION(xbee_at_command) {
  F.ExpectCount(3, 4);
  const auto [command, parameter] = ATArguments(F);
  const std::string option = F.Plain(4);
  return ATCommand(F, kXBee, command, parameter, F.Given(4) ? &option : nullptr, {}, false);
}

CASTRA_SCRIPT_FUNCTION(xbee_transmit_data) { return TransmitData(F, kXBee); }
CASTRA_SCRIPT_FUNCTION(xbee_dio) { return Dio(F, kXBee); }

// xbee_duty(device, channel, duty 0..1023): PWM output M0 or M1.
CASTRA_SCRIPT_FUNCTION(xbee_duty) {
  F.ExpectCount(3);
  const int channel = F.Int(2), duty = F.Int(3);
  const TPin& pin = PinOf(F, channel);
  if (duty < 0 || duty > 1023) EndRun(F, "incorrect parameter values");
  char level[8];
  std::snprintf(level, sizeof level, "%04X", static_cast<unsigned>(duty));
  ToModule(F, kXBee, TAddressing::ModuleOrRemote, PinCommand(pin, channel), "OutputLevel", level);
  return F.PushTrue();
}

CASTRA_SCRIPT_FUNCTION(xbee_force_sample) { return ForceSample(F, kXBee); }
CASTRA_SCRIPT_FUNCTION(xbee_tdcp_command) { return TdcpCommand(F, kXBee); }

// xbee_tdcp_far_command(TDCP command, no result, router[, address 2[,
// address 3]]): the command relayed through the router (and address 2) to
// the last address given. Arguments after the fifth are ignored.
CASTRA_SCRIPT_FUNCTION(xbee_tdcp_far_command) {
  F.ExpectCount(3, INT_MAX);
  kovel::TSubRequest q(kXBee, "DistantTDCPCommand");
  q.Attr("delay", "500").Flag("no_result", F.Flag(2));
  q.Elem("TDCPCommand", F.Escape(F.Text(1)));
  for (int i = 3; i <= 5 && F.Given(i); ++i) q.Elem("Address" + std::to_string(i - 2), F.Escape(F.Plain(i)));
  return TdcpReply(F, q, "DistantTDCPCommand");
}

CASTRA_SCRIPT_FUNCTION(xbee_tdcp_safe_retry) { return TdcpSafeRetry(F, kXBee); }

// ---- ZB ----

// zb_all_list(): true, serial numbers, network addresses, node identifiers,
// device types, device type identifiers and local flags.
CASTRA_SCRIPT_FUNCTION(zb_all_list) {
  F.ExpectCount(0);
  kovel::TSubReply r = RaiseIfFailed(F.Call(kovel::TSubRequest(kZigBee, "GetDeviceMaster")), "GetDeviceMaster");
  std::vector<std::string> columns[5];
  std::vector<bool> local;
  static const char* const kColumns[5] = {"SerialNumber", "NetworkAddress16", "NodeIdentifier", "DeviceType",
                                          "DeviceTypeID"};
  for (pugi::xml_node item : ElementsOf(r.Path("Document/DeviceList"))) {
    for (int k = 0; k < 5; ++k) columns[k].push_back(Unescaped(item.child(kColumns[k]).text().get()));
    columns[3].back() = DeviceTypeName(columns[3].back());
    local.push_back(std::string_view(item.child("IsLocal").text().get()) == "Yes");
  }
  F.BeginResults();
  F.PushTrue();
  for (const auto& column : columns) F.PushList(column);
  PushFlags(F, local);
  return 7;
}

// zb_find_device(device[, try resolve]): true, network address, serial
// number, node identifier, device type, device type identifier, local flag.
CASTRA_SCRIPT_FUNCTION(zb_find_device) {
  F.ExpectCount(1, 2);
  kovel::TSubRequest q(kZigBee, "FindDevice");
  q.Flag("try_resolve", F.Flag(2)).Elems({DeviceName(F)});
  kovel::TSubReply r = RaiseIfFailed(F.Call(q), "FindDevice");
  F.BeginResults();
  F.PushTrue();
  for (const char* name : {"NetworkAddress16", "SerialNumber", "NodeIdentifier"}) {
    F.PushText(Unescaped(r.Node(name).c_str()));
  }
  F.PushText(DeviceTypeName(Unescaped(r.Node("DeviceType").c_str())));
  F.PushText(Unescaped(r.Node("DeviceTypeID").c_str()));
  F.PushBool(r.Node("IsSelfDevice") == "True");
  return 7;
}

CASTRA_SCRIPT_FUNCTION(zb_my_serial_number) { return MySerialNumber(F, kZigBee, false); }

// zb_at_command(device, AT command, hex parameter[, option or no result[,
// no result]]): a fourth argument that is a string or number is the
// command option, anything else the no-result flag; a fifth is always the
// flag.
CASTRA_SCRIPT_FUNCTION(zb_at_command) {
  F.ExpectCount(3, 5);
  const auto [command, parameter] = ATArguments(F);
  std::string option;
  bool hasOption = false, noResult = false;
  if (F.Given(4)) {
    hasOption = lua_isstring(F.L(), 4) != 0;
    if (hasOption) {
      option = F.Plain(4);
    } else {
      noResult = F.Flag(4);
    }
  }
  if (F.Given(5)) noResult = F.Flag(5);
  const bool discovery = kovel::XmtUpperCase(command) == "ND";
  std::vector<kovel::TNameValue> attrs{{"no_result", noResult ? "yes" : "no"}};
  if (discovery) attrs.push_back({"ignore_timeout", "yes"});
  return ATCommand(F, kZigBee, command, parameter, hasOption ? &option : nullptr, attrs, discovery);
}

CASTRA_SCRIPT_FUNCTION(zb_transmit_data) { return TransmitData(F, kZigBee); }
CASTRA_SCRIPT_FUNCTION(zb_dio) { return Dio(F, kZigBee); }
CASTRA_SCRIPT_FUNCTION(zb_force_sample) { return ForceSample(F, kZigBee); }
CASTRA_SCRIPT_FUNCTION(zb_tdcp_command) { return TdcpCommand(F, kZigBee); }
CASTRA_SCRIPT_FUNCTION(zb_tdcp_safe_retry) { return TdcpSafeRetry(F, kZigBee); }

}  // namespace

const std::vector<TScriptFunction>& ScriptRadioFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"xbee_all_list", &xbee_all_list},
      {"xbee_find_device", &xbee_find_device},
      {"xbee_my_serial_number", &xbee_my_serial_number},
      {"xbee_at_command", &xbee_at_command},
      {"xbee_transmit_data", &xbee_transmit_data},
      {"xbee_dio", &xbee_dio},
      {"xbee_duty", &xbee_duty},
      {"xbee_force_sample", &xbee_force_sample},
      {"xbee_tdcp_command", &xbee_tdcp_command},
      {"xbee_tdcp_far_command", &xbee_tdcp_far_command},
      {"xbee_tdcp_safe_retry", &xbee_tdcp_safe_retry},
      {"zb_all_list", &zb_all_list},
      {"zb_find_device", &zb_find_device},
      {"zb_my_serial_number", &zb_my_serial_number},
      {"zb_at_command", &zb_at_command},
      {"zb_transmit_data", &zb_transmit_data},
      {"zb_dio", &zb_dio},
      {"zb_force_sample", &zb_force_sample},
      {"zb_tdcp_command", &zb_tdcp_command},
      {"zb_tdcp_safe_retry", &zb_tdcp_safe_retry},
  };
  return table;
}

}  // namespace castra::script
