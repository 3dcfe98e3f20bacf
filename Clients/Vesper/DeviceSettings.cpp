#include "Clients/Vesper/DeviceSettings.h"

#include <charconv>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Clients/common/ClientRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace vesper {

namespace {

using TElements = std::vector<std::pair<std::string, std::string>>;

// The setting bytes in the order they are read and written, with the codes
// of their read and write requests.
struct TByteSetting {
  const char* Name;
  const char* ReadCode;
  const char* WriteCode;
};
constexpr TByteSetting kButtonPush{"ALARM_BUTTON_PUSH", "004", "010"};
constexpr TByteSetting kDioFlag{"DIO_FLAG", "005", "011"};
constexpr TByteSetting kDInputChange{"ALARM_DINPUT_CHANGE", "006", "012"};
constexpr TByteSetting kInfoLCD{"DEVICE_INFO_LCD", "007", "013"};
constexpr TByteSetting kADConvert{"AD_CONVERT_FLAG", "008", "014"};
constexpr TByteSetting kRange{"ALARM_ADRANGE_EXCEED", "009", "015"};

constexpr const char* kLimitNames[8] = {"AD1_LOW_VALUE",  "AD2_LOW_VALUE",  "AD3_LOW_VALUE",
                                        "AD4_LOW_VALUE",  "AD1_HIGH_VALUE", "AD2_HIGH_VALUE",
                                        "AD3_HIGH_VALUE", "AD4_HIGH_VALUE"};

// One ALARM command for the device UID: Elements after the UID, then the
// optional Document block. The reply when its Result is "Success".
kovel::Lines Call(const std::string& Host, int Port, const std::string& Command,
                  const std::string& Code, const std::string& UID, const TElements& Elements,
                  const pugi::xml_node* Block = nullptr, bool HexValue = false) {
  kovel::Lines request, reply;
  kovel::BuildCmdSkel("ALARM", Command, request, false);
  kovel::AddRequestNode("UID", UID, request);
  for (const auto& [name, value] : Elements) {
    if (HexValue && name == "ConfigValue") kovel::AddRequestNode2(name, value, request, {"type=hex"});
    else kovel::AddRequestNode(name, value, request);
  }
  if (Block != nullptr) {
    kovel::Lines lines;
    kovel::XMLTreeList(*Block, lines);
    kovel::AppendXMLList(lines, request);
  }
  std::string usedDB, error;
  if (!castra::client::PerformKOVELCmd(nullptr, Host, Port, request, reply, usedDB, error, true))
    throw ESettingRequest(Command, Code, error);
  return reply;
}

long long Decimal(const std::string& Text, const char* What) {
  long long v = 0;
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, v);
  if (Text.empty() || ec != std::errc() || p != end)
    throw ESettingValue(std::string(What) + ": '" + Text + "' is not a valid integer value");
  return v;
}

std::string Hex2(int Byte) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[(Byte >> 4) & 0xF], digits[Byte & 0xF]};
}

int ReadByte(const std::string& Host, int Port, const std::string& UID, const TByteSetting& S,
             const TStepNotice& Step, kovel::Lines* Reply = nullptr) {
  const std::string command = std::string("Get_") + S.Name;
  Step(std::string(S.Name) + " を取得しています");
  kovel::Lines reply = Call(Host, Port, command, S.ReadCode, UID, {});
  if (Reply != nullptr) *Reply = reply;
  return HexConfigValue(kovel::GetReplyNode("ConfigValue", reply));
}

void WriteByte(const std::string& Host, int Port, const std::string& UID, const TByteSetting& S,
               int Value, const TStepNotice& Step, const TElements& More = {}) {
  Step(std::string(S.Name) + " を設定しています");
  TElements elements{{"ConfigValue", Hex2(Value)}};
  elements.insert(elements.end(), More.begin(), More.end());
  Call(Host, Port, std::string("Set_") + S.Name, S.WriteCode, UID, elements, nullptr, true);
}

}  // namespace

int HexConfigValue(const std::string& Text) {
  int v = 0;
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, v, 16);
  if (Text.empty() || ec != std::errc() || p != end || v < 0)
    throw ESettingValue("'$" + Text + "' is not a valid integer value");
  return v;
}

int ADConvertByte(bool ADInput, int Sampling) { return (Sampling & 3) * 2 + (ADInput ? 1 : 0); }

TDeviceSettings ReadDeviceSettings(const std::string& Host, int Port, const std::string& UID,
                                   const TStepNotice& Step) {
  TDeviceSettings s;
  pugi::xml_document doc;
  Step("Network configを取得しています");
  kovel::LoadLines(doc, Call(Host, Port, "GetNetworkConfig", "002", UID, {}));
  s.IP = kovel::GetPathText(doc, "Document/NetworkConfig/IP");
  s.NetMask = kovel::GetPathText(doc, "Document/NetworkConfig/NetMask");
  s.DefaultGatewayIP = kovel::GetPathText(doc, "Document/NetworkConfig/DefaultGatewayIP");
  s.MyPort = Decimal(kovel::GetPathText(doc, "Document/NetworkConfig/Port"), "Port");
  Step("CSVIFConfig を取得しています");
  kovel::LoadLines(doc, Call(Host, Port, "GetCSVIFConfig", "003", UID, {}));
  s.CSVIFServer = kovel::GetPathText(doc, "Document/CSVIFConfig/Server");
  s.CSVIFPort = Decimal(kovel::GetPathText(doc, "Document/CSVIFConfig/Port"), "Port");
  s.SendButtonPush = ReadByte(Host, Port, UID, kButtonPush, Step) & 1;
  s.DInputEnabled = ReadByte(Host, Port, UID, kDioFlag, Step) & 1;
  s.SendDInputChange = ReadByte(Host, Port, UID, kDInputChange, Step) & 1;
  s.DeviceInfoLCD = ReadByte(Host, Port, UID, kInfoLCD, Step) & 1;
  const int ad = ReadByte(Host, Port, UID, kADConvert, Step);
  s.ADInput = ad & 1;
  s.ADSampling = (ad >> 1) & 3;
  kovel::Lines reply;
  s.ADRangeCheck = ReadByte(Host, Port, UID, kRange, Step, &reply) & 1;
  for (int i = 0; i < 8; ++i) s.Limits[i] = Decimal(kovel::GetReplyNode(kLimitNames[i], reply), kLimitNames[i]);
  return s;
}

void WriteDeviceSettings(const std::string& Host, int Port, const std::string& UID,
                         const TDeviceSettings& s, bool WithLCD, const TStepNotice& Step) {
  {
    Step("Network configを設定しています");
    pugi::xml_document doc;
    pugi::xml_node config = doc.append_child("Document").append_child("NetworkConfig");
    config.append_child("IP").text().set(s.IP.c_str());
    config.append_child("NetMask").text().set(s.NetMask.c_str());
    config.append_child("DefaultGatewayIP").text().set(s.DefaultGatewayIP.c_str());
    config.append_child("Port").text().set(std::to_string(s.MyPort).c_str());
    pugi::xml_node block = doc.document_element();
    Call(Host, Port, "SetNetworkConfig", "008", UID, {}, &block);
  }
  {
    Step("CSVIFConfig を設定しています");
    pugi::xml_document doc;
    pugi::xml_node config = doc.append_child("Document").append_child("CSVIFConfig");
    config.append_child("Server").text().set(s.CSVIFServer.c_str());
    config.append_child("Port").text().set(std::to_string(s.CSVIFPort).c_str());
    pugi::xml_node block = doc.document_element();
    Call(Host, Port, "SetCSVIFConfig", "009", UID, {}, &block);
  }
  WriteByte(Host, Port, UID, kButtonPush, s.SendButtonPush ? 1 : 0, Step);
  WriteByte(Host, Port, UID, kDioFlag, s.DInputEnabled ? 1 : 0, Step);
  WriteByte(Host, Port, UID, kDInputChange, s.SendDInputChange ? 1 : 0, Step);
  if (WithLCD) WriteByte(Host, Port, UID, kInfoLCD, s.DeviceInfoLCD ? 1 : 0, Step);
  WriteByte(Host, Port, UID, kADConvert, ADConvertByte(s.ADInput, s.ADSampling), Step);
  TElements limits;
  for (int i = 0; i < 8; ++i) limits.emplace_back(kLimitNames[i], std::to_string(s.Limits[i]));
  WriteByte(Host, Port, UID, kRange, s.ADRangeCheck ? 1 : 0, Step, limits);
}

TRunFlags ReadRunFlags(const std::string& Host, int Port, const std::string& UID) {
  const kovel::Lines reply = Call(Host, Port, "GetADRangeCheckRunFlag", "002", UID, {});
  TRunFlags flags{};
  for (int i = 0; i < 8; ++i) flags[i] = kovel::GetReplyNode(RunFlagNames[i], reply) == "ON";
  return flags;
}

void WriteRunFlags(const std::string& Host, int Port, const std::string& UID, const TRunFlags& Flags) {
  TElements elements;
  for (int i = 0; i < 8; ++i) elements.emplace_back(RunFlagNames[i], Flags[i] ? "ON" : "OFF");
  Call(Host, Port, "UpdateADRangeCheckRunFlag", "003", UID, elements);
}

}  // namespace vesper
