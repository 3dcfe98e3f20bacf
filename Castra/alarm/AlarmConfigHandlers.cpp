// ALARM device configuration commands: the settings an alarm device keeps
// in its ROM, its network settings and the destination of its CSV packets.

#include <array>
#include <optional>

#include "Castra/alarm/AlarmMod.h"
#include "Castra/alarm/AlarmValues.h"
#include "kovel/IntText.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

// A named place of the ROM map.
struct TROMPlace {
  // Compared with the text after "Set_" or "Get_" for a setting, and used as the element name for
  // a limit, so renaming an entry changes what clients must send.
  const char* Name;
  int Address;
};

// The setting bytes.
constexpr std::array<TROMPlace, 6> kSettings = {{
    {"ALARM_BUTTON_PUSH", 48},
    {"AD_CONVERT_FLAG", 49},
    {"DIO_FLAG", 50},
    {"ALARM_DINPUT_CHANGE", 51},
    {"ALARM_ADRANGE_EXCEED", 52},
    {"DEVICE_INFO_LCD", 53},
}};
// The one setting whose commands also carry the eight limits; the name must stay equal to its
// entry in kSettings, or the limits would no longer go with it.
constexpr const char* kRangeSetting = "ALARM_ADRANGE_EXCEED";

// The range limits that follow the ALARM_ADRANGE_EXCEED byte.
constexpr std::array<TROMPlace, 8> kLimits = {{
    {"AD1_LOW_VALUE", 144},
    {"AD2_LOW_VALUE", 148},
    {"AD3_LOW_VALUE", 152},
    {"AD4_LOW_VALUE", 156},
    {"AD1_HIGH_VALUE", 160},
    {"AD2_HIGH_VALUE", 164},
    {"AD3_HIGH_VALUE", 168},
    {"AD4_HIGH_VALUE", 172},
}};

// Both places hold 32-bit values, so the server address fills bytes 112 to 115 and the port
// follows at once. SetCSVIFConfig and GetCSVIFConfig share these constants and so agree on the
// places.
constexpr int kCSVServerAddr = 112;
constexpr int kCSVPortAddr = 116;

// The command text after "Get_" or "Set_".
std::string SettingName(const TRequestView& Request) {
  // "Set_DIO_FLAG" gives "DIO_FLAG". A command of four characters or fewer gives an empty name,
  // which SettingAddress then refuses like any unknown one.
  const std::string command = Request.Command();
  return command.size() > 4 ? command.substr(4) : std::string();
}

// Letter case counts here: "DIO_FLAG" gives 50, while "dio_flag" raises. An unknown name must
// raise and not fall back to some address, because the callers read or write the device's ROM at
// the result.
int SettingAddress(const std::string& Name) {
  for (const auto& s : kSettings) {
    if (Name == s.Name) return s.Address;
  }
  throw EJobAbort("config " + Name + " not found");
}

std::uint32_t DecimalLongword(const std::string& Text) {
  return static_cast<std::uint32_t>(kovel::ReadInt32Or<EJobAbort>(kovel::XmtTrim(Text), kovel::TIntGrammar::Dollar));
}

}  // namespace

// Writes one setting byte and, for the range setting, the limits that came with it. The value and
// limits are parsed first; the address is looked up by the last function given to RunDeviceWrite.
// That look-up has to run before the write function, which sees address by reference and would
// otherwise write to place 0.
void TAlarmMod::SetApplicationConfig(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string valueText = Request.Text("ConfigValue");
  if (valueText.empty()) throw EJobAbort("ConfigValue paratemer null");
  const auto value = static_cast<std::uint8_t>(kovel::ReadHexInt32Or<EJobAbort>(valueText) & 0xFF);
  const std::string name = SettingName(Request);
  // Every limit is read before anything is written, so a bad one leaves
  // the device untouched.
  std::vector<std::pair<int, std::uint32_t>> limits;
  if (name == kRangeSetting) {
    for (const auto& l : kLimits) {
      const std::string text = Request.Text(l.Name);
      // An empty limit is left out of the list, so the device keeps the one it has. A request with
      // only AD2_LOW_VALUE yields a single pair with address 148.
      if (!text.empty()) limits.emplace_back(l.Address, DecimalLongword(text));
    }
  }
  int address = 0;
  RunDeviceWrite(
      Request, Reply, "SetApplicationConfig", "SendConfigByteToDevice", "SendConfigByteToDevice failed",
      [&](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
        p.SendConfigByteToDevice(t.Address, address, value);
        for (const auto& [at, limit] : limits) p.SendConfigLongwordToDevice(t.Address, at, limit);
      },
      [&] { address = SettingAddress(name); });
}

// Uses the same byte write as the settings, with value 0 for address 0. The settings from 48 on
// and the limits from 144 on are not written one by one.
void TAlarmMod::EraseConfig(const TRequestView& Request, TReplyWriter& Reply) {
  RunDeviceWrite(Request, Reply, "EraseConfig", "SendConfigByteToDevice", "SendConfigByteToDevice failed",
                 [](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   p.SendConfigByteToDevice(t.Address, 0, 0);
                 });
}

void TAlarmMod::SetCSVIFConfig(const TRequestView& Request, TReplyWriter& Reply) {
  // Server and port are both converted before RunDeviceWrite is called, so a port that cannot be
  // read raises before the server address has been sent.
  const std::uint32_t server = alarm::ConvStrIPv4Addr(Request.Path("Document/CSVIFConfig/Server"));
  const std::uint32_t port = DecimalLongword(Request.Path("Document/CSVIFConfig/Port"));
  RunDeviceWrite(Request, Reply, "SetCSVIFConfig", "SendConfigLongwordToDevice",
                 "SendConfigLongwordToDevice failed",
                 [&](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   p.SendConfigLongwordToDevice(t.Address, kCSVServerAddr, server);
                   p.SendConfigLongwordToDevice(t.Address, kCSVPortAddr, port);
                 });
}

void TAlarmMod::SetNetworkConfig(const TRequestView& Request, TReplyWriter& Reply) {
  alarm::TNetConfig config;
  config.IPAddr = alarm::ConvStrIPv4Addr(Request.Path("Document/NetworkConfig/IP"));
  config.IPMask = alarm::ConvStrIPv4Addr(Request.Path("Document/NetworkConfig/NetMask"));
  config.DefGW = alarm::ConvStrIPv4Addr(Request.Path("Document/NetworkConfig/DefaultGatewayIP"));
  config.PortNo = DecimalLongword(Request.Path("Document/NetworkConfig/Port"));
  config.NetAddr = config.IPAddr & config.IPMask;
  RunDeviceWrite(Request, Reply, "SetNetworkConfig", "SendNetConfigToDevice", "SendNetConfigToDevice failed",
                 [&config](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   p.SendNetConfigToDevice(t.Address, config);
                 });
}

// The exchange only fills local variables; the reply is written after RunSingleDevice has
// returned, so an exception from it leaves no half-written success reply. As in
// SetApplicationConfig, the address look-up is the last argument and must run before the read.
void TAlarmMod::GetApplicationConfig(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = SettingName(Request);
  const alarm::TAlarmProtocol protocol = Protocol();
  int address = 0;
  std::uint8_t value = 0;
  std::array<std::uint32_t, 8> limits{};
  const bool withLimits = name == kRangeSetting;
  RunSingleDevice(
      Request,
      {"GetApplicationConfig", "ReceiveConfigByteFromDevice", "ReceiveConfigByteFromDevice failed",
       false, false},
      [&](const TAlarmTarget& t) {
        value = protocol.ReceiveConfigByteFromDevice(t.Address, address);
        if (!withLimits) return;
        // limits and kLimits are matched by index here and again when the reply is written. The
        // array's size of 8 is written by hand, so a longer kLimits needs a longer array too, or
        // this loop would write past its end.
        for (std::size_t i = 0; i < kLimits.size(); ++i) {
          limits[i] = protocol.ReceiveConfigLongwordFromDevice(t.Address, kLimits[i].Address);
        }
      },
      [](TOutcome) {}, [&] { address = SettingAddress(name); });
  Reply.Success();
  Reply.Node("ConfigValue", kovel::HexText2(value));
  if (withLimits) {
    for (std::size_t i = 0; i < kLimits.size(); ++i) {
      // Widening the unsigned value to 64 bits keeps a limit above 2147483647 positive in the
      // reply.
      Reply.Node(kLimits[i].Name, static_cast<std::int64_t>(limits[i]));
    }
  }
}

// Reads the two longwords that SetCSVIFConfig writes and gives them back under the same element
// names, Server and Port, inside Document/CSVIFConfig. Both reads come before the first reply
// node, so a failure at the port does not leave a reply holding the server alone.
void TAlarmMod::GetCSVIFConfig(const TRequestView& Request, TReplyWriter& Reply) {
  const alarm::TAlarmProtocol protocol = Protocol();
  std::uint32_t server = 0, port = 0;
  RunSingleDevice(
      Request,
      {"GetCSVIFConfig", "ReceiveConfigLongwordFromDevice", "ReceiveConfigLongwordFromDevice failed",
       false, false},
      [&](const TAlarmTarget& t) {
        server = protocol.ReceiveConfigLongwordFromDevice(t.Address, kCSVServerAddr);
        port = protocol.ReceiveConfigLongwordFromDevice(t.Address, kCSVPortAddr);
      },
      [](TOutcome) {});
  Reply.Success();
  TXmlElement config = Reply.Block("Document").Add("CSVIFConfig");
  config.Add("Server", alarm::ConvIPv4AddrStr(server));
  config.Add("Port", static_cast<std::int64_t>(port));
}

void TAlarmMod::GetNetworkConfig(const TRequestView& Request, TReplyWriter& Reply) {
  const alarm::TAlarmProtocol protocol = Protocol();
  alarm::TNetConfig net;
  RunSingleDevice(
      Request,
      {"GetNetworkConfig", "ReceiveNetConfigFromDevice", "ReceiveNetConfigFromDevice failed", false,
       false},
      [&](const TAlarmTarget& t) { net = protocol.ReceiveNetConfigFromDevice(t.Address); },
      [](TOutcome) {});
  Reply.Success();
  TXmlElement config = Reply.Block("Document").Add("NetworkConfig");
  config.Add("IP", alarm::ConvIPv4AddrStr(net.IPAddr));
  config.Add("NetMask", alarm::ConvIPv4AddrStr(net.IPMask));
  // This is the network address as the device returned it, not one worked out from IP and mask
  // again, so a reply can show a device whose three values do not agree.
  config.Add("NetAddr", alarm::ConvIPv4AddrStr(net.NetAddr));
  config.Add("DefaultGatewayIP", alarm::ConvIPv4AddrStr(net.DefGW));
  config.Add("Port", static_cast<std::int64_t>(net.PortNo));
}

}  // namespace castra
