// Script functions for the alarm devices that ALARM drives: signal towers
// and sensors, the digital I/O and A/D range checks of I/O devices, the
// four A/D channel buffers, the lost-connection reset and the device lists.
//
// A function on one device first asks ALARM for the device by its name
// (FindDeviceByName) and refuses, in this order, a device that is not
// found, one marked lost (it is not contacted) and one of a type the
// function does not serve; then it sends one command for the device's UID.
// The look-up and the command are two requests: a device may change state
// between them, and the command then meets ALARM's own handling of it.
//
// Every failure after the argument check is logged once as
// "<function>:*EXCEPTION* <text>" and answers false (with empty tables
// where the function returns tables); a failed request reads
// "<Command> failed, " and the service's text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/script/DelimitedText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/IntText.h"
#include "kovel/XmlLines.h"

namespace castra::script {

namespace {

constexpr const char* kAlarm = "ALARM";

// The device types each group of functions serves.
using TTypes = std::span<const std::string_view>;
constexpr std::string_view kTowerTypes[] = {"RUNDLE", "PULSOR"};
constexpr std::string_view kSensorTypes[] = {"PULSOR"};
constexpr std::string_view kIOTypes[] = {"VUROVURE", "PULSOR"};

// The eight lamps and buzzers, in the order a tower's table is filled.
constexpr std::array<const char*, 8> kSignals = {"Red",           "Yellow",         "Green", "BlinkingRed",
                                                 "BlinkingYellow", "BlinkingGreen", "Beep1", "Beep2"};

// The samples of one A/D channel.
constexpr std::size_t kADSamples = 1024;

// The call's reply; a failed call raises "<Command> failed, " and its text.
kovel::TSubReply Succeeded(kovel::TSubReply R, std::string_view Command) {
  if (!R.Ok) throw ELUASessionCtrlError(std::string(Command) + " failed, " + R.RawErrorText);
  return R;
}

// The UID of the device named Name, refused unless it was found, is
// reachable and is of one of Types.
std::string DeviceUID(const TScriptCallFrame& F, const std::string& Name,
                      TTypes Types) {
  kovel::TSubReply r = Succeeded(F.Call(kovel::TSubRequest(kAlarm, "FindDeviceByName").Elem("Name", Name)), "FindDeviceByName");
  const std::string uid = r.Node("UID");
  if (uid.empty()) throw ELUASessionCtrlError("device not found");
  if (!r.Node("LostConnection").empty()) throw ELUASessionCtrlError("device network error");
  const std::string type = r.Node("Type");
  bool accepted = false;
  for (std::string_view t : Types) accepted = accepted || t == type;
  if (!accepted) throw ELUASessionCtrlError("device type error");
  return uid;
}

// Looks the device of argument 1 up and sends Command for it with the
// further Elements; the command's reply.
kovel::TSubReply DeviceCommand(const TScriptCallFrame& F, TTypes Types,
                        const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
                        const std::vector<kovel::TNameValue>& Attrs = {}) {
  const std::string uid = DeviceUID(F, F.Text(1), Types);
  kovel::TSubRequest q(kAlarm, Command);
  q.Attrs(Attrs).Elem("UID", uid).Elems(Elements);
  return Succeeded(F.Call(q), Command);
}

// A whole number of a reply: decimal (or "$" and hexadecimal digits, as
// the server's own readers take it); anything else raises the reader's text.
std::int32_t ReplyInt(std::string_view Text) {
  return kovel::ReadInt32Or<ELUASessionCtrlError>(Text, kovel::TIntGrammar::Dollar);
}


const char* OnOff(bool On) { return On ? "ON" : "OFF"; }

// rundle_get(name): true and a table of the eight signals -> boolean;
// false and an empty table on failure.
CASTRA_SCRIPT_FUNCTION(rundle_get) {
  F.ExpectCount(1);
  bool ok = false;
  std::array<bool, kSignals.size()> on{};
  try {
    kovel::TSubReply r = DeviceCommand(F, kTowerTypes, "FetchAlarm");
    pugi::xml_node signal = r.Path("Document/AlarmList").child("Item").child("Signal");
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      on[i] = std::string_view(signal.child(kSignals[i]).text().get()) == "ON";
    }
    ok = true;
  } catch (const EScriptRunEnd&) {
    throw;
  } catch (const std::exception& e) {
    F.LogException(e.what());
  }
  F.PushBool(ok);
  lua_createtable(F.L(), 0, ok ? static_cast<int>(kSignals.size()) : 0);
  if (ok) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      lua_pushboolean(F.L(), on[i] ? 1 : 0);
      lua_setfield(F.L(), -2, kSignals[i]);
    }
  }
  return 2;
}

// rundle_set(name, signal, on): one signal of a tower switched.
CASTRA_SCRIPT_FUNCTION(rundle_set) {
  F.ExpectCount(3);
  const std::string signal = F.Plain(2);
  bool known = false;
  for (const char* s : kSignals) known = known || signal == s;
  if (!known) F.CountError();
  DeviceCommand(F, kTowerTypes, "FetchAndUpdateAlarm", {{signal, OnOff(F.Flag(3))}});
  return F.PushTrue();
}

// rundle_message(name, message): the text shown on a sensor.
CASTRA_SCRIPT_FUNCTION(rundle_message) {
  F.ExpectCount(2);
  DeviceCommand(F, kSensorTypes, "StoreMessage", {{"Message", F.Escape(F.Text(2))}});
  return F.PushTrue();
}

CASTRA_SCRIPT_FUNCTION(rundle_reset) {
  F.ExpectCount(1);
  DeviceCommand(F, kTowerTypes, "ResetAlarm");
  return F.PushTrue();
}

// rundle_clock(name): the sensor's clock set to the server's time.
CASTRA_SCRIPT_FUNCTION(rundle_clock) {
  F.ExpectCount(1);
  DeviceCommand(F, kSensorTypes, "SyncClock");
  return F.PushTrue();
}

// alarm_dout_get(name): true and the output byte.
CASTRA_SCRIPT_FUNCTION(alarm_dout_get) {
  F.ExpectCount(1);
  const std::int32_t v = kovel::ReadHexInt32Or<ELUASessionCtrlError>(
      DeviceCommand(F, kIOTypes, "GetDOUTPUT").Path("Document/DOUTPUT").text().get());
  F.BeginResults();
  F.PushTrue();
  F.PushInt(v);
  return 2;
}

// alarm_dout_set(name, value): the value goes as hexadecimal digits, at
// least two; ALARM refuses one above a byte.
CASTRA_SCRIPT_FUNCTION(alarm_dout_set) {
  F.ExpectCount(2);
  DeviceCommand(F, kIOTypes, "PutDOUTPUT", {{"DOUTPUT", kovel::HexText2(static_cast<std::uint32_t>(F.Int(2)))}});
  return F.PushTrue();
}

// alarm_din_get(name): true and the input byte.
CASTRA_SCRIPT_FUNCTION(alarm_din_get) {
  F.ExpectCount(1);
  const std::int32_t v = kovel::ReadHexInt32Or<ELUASessionCtrlError>(
      DeviceCommand(F, kIOTypes, "GetDINPUT").Path("Document/DINPUT").text().get());
  F.BeginResults();
  F.PushTrue();
  F.PushInt(v);
  return 2;
}

// alarm_adrange_flag_set(name, channel 1-4, high, on): one range-check
// flag switched.
CASTRA_SCRIPT_FUNCTION(alarm_adrange_flag_set) {
  F.ExpectCount(4);
  const std::int32_t channel = F.Int(2);
  if (channel < 1 || channel > 4) F.CountError();
  const std::string flag = "AD" + std::to_string(channel) + (F.Flag(3) ? "_HIGH" : "_LOW");
  DeviceCommand(F, kIOTypes, "UpdateADRangeCheckRunFlag", {{"MessageBackup", "Yes"}, {flag, OnOff(F.Flag(4))}});
  return F.PushTrue();
}

// alarm_network_reset(...): every lost mark cleared; arguments are ignored.
CASTRA_SCRIPT_FUNCTION(alarm_network_reset) {
  Succeeded(F.Call(kovel::TSubRequest(kAlarm, "AllAlarmLostConnectionReset")), "AllAlarmLostConnectionReset");
  return F.PushTrue();
}

// One device of the cached list.
struct TListedDevice {
  std::string Name, Type;
  bool SystemAlert = false;
  bool Lost = false;
};

// The cached device list, read whole before anything is pushed.
std::vector<TListedDevice> CachedDevices(const TScriptCallFrame& F) {
  kovel::TSubReply r = Succeeded(F.Call(kovel::TSubRequest(kAlarm, "GetCachedAlarmList")), "GetCachedAlarmList");
  std::vector<TListedDevice> out;
  for (pugi::xml_node item = r.Path("Document/AlarmList").first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    out.push_back({item.child("Name").text().get(), item.child("Type").text().get(),
                   std::string_view(item.child("IsSystemAlertDevice").text().get()) == "True",
                   *item.child("LostConnection").text().get() != '\0'});
  }
  return out;
}

// A new table holding the flags at 1..n.
void PushFlags(const TScriptCallFrame& F, const std::vector<bool>& Flags) {
  lua_createtable(F.L(), static_cast<int>(Flags.size()), 0);
  int i = 0;
  for (bool b : Flags) {
    lua_pushboolean(F.L(), b ? 1 : 0);
    lua_rawseti(F.L(), -2, ++i);
  }
}

// alarm_all_list(): true, names, types, system-alert flags, lost flags.
CASTRA_SCRIPT_FUNCTION(alarm_all_list) {
  F.ExpectCount(0);
  std::vector<std::string> names, types;
  std::vector<bool> alerts, lost;
  for (const TListedDevice& d : CachedDevices(F)) {
    names.push_back(d.Name);
    types.push_back(d.Type);
    alerts.push_back(d.SystemAlert);
    lost.push_back(d.Lost);
  }
  F.PushTrue();
  F.PushList(names);
  F.PushList(types);
  PushFlags(F, alerts);
  PushFlags(F, lost);
  return 5;
}

// alarm_sysalert_list(): true, names and types of the reachable
// system-alert devices.
CASTRA_SCRIPT_FUNCTION(alarm_sysalert_list) {
  F.ExpectCount(0);
  std::vector<std::string> names, types;
  for (const TListedDevice& d : CachedDevices(F)) {
    if (!d.SystemAlert || d.Lost) continue;
    names.push_back(d.Name);
    types.push_back(d.Type);
  }
  F.PushTrue();
  F.PushList(names);
  F.PushList(types);
  return 3;
}

// One channel of an A/D buffer reply.
struct TADChannel {
  bool Overflow = false;
  std::array<std::int32_t, 7> Values{};  // in the order of kADValueNames
  std::vector<std::int32_t> Samples;
};

constexpr std::array<const char*, 7> kADValueNames = {"NextWritePointer", "TransferPointer", "Sample",  "LastValue",
                                                      "MeanValue",        "MaxValue",        "MinValue"};

TADChannel ReadADChannel(pugi::xml_node Channel) {
  TADChannel c;
  c.Overflow = std::string_view(Channel.child("Overflow").text().get()) == "1";
  for (std::size_t i = 0; i < kADValueNames.size(); ++i) {
    c.Values[i] = ReplyInt(Channel.child(kADValueNames[i]).text().get());
  }
  const std::vector<std::string> items = SplitCommaText(Channel.child("Data").text().get());
  if (items.size() != kADSamples) throw ELUASessionCtrlError("buffer count error");
  c.Samples.reserve(kADSamples);
  for (const std::string& item : items) c.Samples.push_back(ReplyInt(item));
  return c;
}

// alarm_adbuff_get(name): true and, for channels 1 to 4, the 1024 samples
// in buffer order and the summary table; false and eight empty tables on
// failure. Nothing is pushed before all four channels have been read.
CASTRA_SCRIPT_FUNCTION(alarm_adbuff_get) {
  F.ExpectCount(1);
  std::array<TADChannel, 4> channels;
  bool ok = false;
  try {
    kovel::TSubReply r = DeviceCommand(F, kIOTypes, "GetADBuffer", {}, {{"summary_only", "no"}});
    pugi::xml_node buffer = r.Path("Document/ADBuffer");
    for (std::size_t i = 0; i < channels.size(); ++i) {
      channels[i] = ReadADChannel(buffer.child(("CH" + std::to_string(i + 1)).c_str()));
    }
    ok = true;
  } catch (const EScriptRunEnd&) {
    throw;
  } catch (const std::exception& e) {
    F.LogException(e.what());
  }
  lua_State* L = F.L();
  F.PushBool(ok);
  for (const TADChannel& c : channels) {
    lua_createtable(L, ok ? static_cast<int>(kADSamples) : 0, 0);
    if (ok) {
      int i = 0;
      for (std::int32_t s : c.Samples) {
        lua_pushinteger(L, s);
        lua_rawseti(L, -2, ++i);
      }
    }
    lua_createtable(L, 0, ok ? 8 : 0);
    if (ok) {
      lua_pushboolean(L, c.Overflow ? 1 : 0);
      lua_setfield(L, -2, "Overflow");
      for (std::size_t i = 0; i < kADValueNames.size(); ++i) {
        lua_pushinteger(L, c.Values[i]);
        lua_setfield(L, -2, kADValueNames[i]);
      }
    }
  }
  return 9;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptAlarmDeviceFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"alarm_all_list", &alarm_all_list},
      {"alarm_sysalert_list", &alarm_sysalert_list},
      {"alarm_network_reset", &alarm_network_reset},
      {"rundle_set", &rundle_set},
      {"rundle_get", &rundle_get},
      {"rundle_reset", &rundle_reset},
      {"rundle_clock", &rundle_clock},
      {"rundle_message", &rundle_message},
      {"alarm_dout_set", &alarm_dout_set},
      {"alarm_dout_get", &alarm_dout_get},
      {"alarm_din_get", &alarm_din_get},
      {"alarm_adrange_flag_set", &alarm_adrange_flag_set},
      {"alarm_adbuff_get", &alarm_adbuff_get},
  };
  return table;
}

}  // namespace castra::script
