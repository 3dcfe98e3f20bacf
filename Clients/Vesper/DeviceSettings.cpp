#include "Clients/Vesper/DeviceSettings.h"

#include <charconv>
#include <utility>
#include <vector>

namespace vesper {

namespace {

using castra::client::TRequestOutcome;
using castra::client::TServerLink;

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

// Raises ESettingStopped for a request the user stopped, ESettingRequest
// for one that did not succeed. Wrote, given for a write, is set once a
// write succeeded: a later stop may then have left settings written.
template <class TOutcome>
const TOutcome& Checked(const TOutcome& Outcome, const std::string& Command, const char* Code,
                        bool* Wrote = nullptr) {
  if (Outcome.Cancelled()) throw ESettingStopped(Wrote != nullptr && (*Wrote || Outcome.MayHaveRun()));
  if (!Outcome.Ok) throw ESettingRequest(Command, Code, Outcome.Error);
  if (Wrote != nullptr) *Wrote = true;
  return Outcome;
}

long long Decimal(const std::string& Text, const char* What) {
  long long v = 0;
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, v);
  if (Text.empty() || ec != std::errc() || p != end)
    throw ESettingValue(std::string(What) + ": '" + Text + "' is not a valid integer value");
  return v;
}

castra::client::TConfigValue ReadByte(const TServerLink& Link, const std::string& UID, const TByteSetting& S,
                                      const TStepNotice& Step) {
  Step(std::string(S.Name) + " を取得しています");
  return Checked(castra::client::GetConfigValue(Link, UID, S.Name), std::string("Get_") + S.Name, S.ReadCode).Value;
}

int ReadBit(const TServerLink& Link, const std::string& UID, const TByteSetting& S, const TStepNotice& Step) {
  return HexConfigValue(ReadByte(Link, UID, S, Step).Value) & 1;
}

void WriteByte(const TServerLink& Link, const std::string& UID, const TByteSetting& S, int Value,
               const TStepNotice& Step, bool& Wrote, const std::vector<kovel::TNameValue>& More = {}) {
  Step(std::string(S.Name) + " を設定しています");
  Checked(castra::client::SetConfigValue(Link, UID, S.Name, Value, More), std::string("Set_") + S.Name, S.WriteCode,
          &Wrote);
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

TDeviceSettings ReadDeviceSettings(const TServerLink& Link, const std::string& UID, const TStepNotice& Step) {
  TDeviceSettings s;
  Step("Network configを取得しています");
  const castra::client::TNetworkConfig net =
      Checked(castra::client::GetNetworkConfig(Link, UID), "GetNetworkConfig", "002").Value;
  s.IP = net.IP;
  s.NetMask = net.NetMask;
  s.DefaultGatewayIP = net.DefaultGatewayIP;
  s.MyPort = Decimal(net.Port, "Port");
  Step("CSVIFConfig を取得しています");
  const castra::client::TCSVIFConfig csv =
      Checked(castra::client::GetCSVIFConfig(Link, UID), "GetCSVIFConfig", "003").Value;
  s.CSVIFServer = csv.Server;
  s.CSVIFPort = Decimal(csv.Port, "Port");
  s.SendButtonPush = ReadBit(Link, UID, kButtonPush, Step);
  s.DInputEnabled = ReadBit(Link, UID, kDioFlag, Step);
  s.SendDInputChange = ReadBit(Link, UID, kDInputChange, Step);
  s.DeviceInfoLCD = ReadBit(Link, UID, kInfoLCD, Step);
  const int ad = HexConfigValue(ReadByte(Link, UID, kADConvert, Step).Value);
  s.ADInput = ad & 1;
  s.ADSampling = (ad >> 1) & 3;
  const castra::client::TConfigValue range = ReadByte(Link, UID, kRange, Step);
  s.ADRangeCheck = HexConfigValue(range.Value) & 1;
  for (int i = 0; i < 8; ++i) {
    const auto limit = range.More.find(kLimitNames[i]);
    s.Limits[i] = Decimal(limit == range.More.end() ? std::string() : limit->second, kLimitNames[i]);
  }
  return s;
}

void WriteDeviceSettings(const TServerLink& Link, const std::string& UID, const TDeviceSettings& s, bool WithLCD,
                         const TStepNotice& Step) {
  bool wrote = false;
  Step("Network configを設定しています");
  Checked(castra::client::SetNetworkConfig(Link, UID, {s.IP, s.NetMask, s.DefaultGatewayIP, std::to_string(s.MyPort)}),
          "SetNetworkConfig", "008", &wrote);
  Step("CSVIFConfig を設定しています");
  Checked(castra::client::SetCSVIFConfig(Link, UID, {s.CSVIFServer, std::to_string(s.CSVIFPort)}), "SetCSVIFConfig",
          "009", &wrote);
  WriteByte(Link, UID, kButtonPush, s.SendButtonPush ? 1 : 0, Step, wrote);
  WriteByte(Link, UID, kDioFlag, s.DInputEnabled ? 1 : 0, Step, wrote);
  WriteByte(Link, UID, kDInputChange, s.SendDInputChange ? 1 : 0, Step, wrote);
  if (WithLCD) WriteByte(Link, UID, kInfoLCD, s.DeviceInfoLCD ? 1 : 0, Step, wrote);
  WriteByte(Link, UID, kADConvert, ADConvertByte(s.ADInput, s.ADSampling), Step, wrote);
  std::vector<kovel::TNameValue> limits;
  for (int i = 0; i < 8; ++i) limits.emplace_back(kLimitNames[i], std::to_string(s.Limits[i]));
  WriteByte(Link, UID, kRange, s.ADRangeCheck ? 1 : 0, Step, wrote, limits);
}

TRunFlags ReadRunFlags(const TServerLink& Link, const std::string& UID) {
  return Checked(castra::client::GetADRangeCheckRunFlag(Link, UID), "GetADRangeCheckRunFlag", "002").Value;
}

void WriteRunFlags(const TServerLink& Link, const std::string& UID, const TRunFlags& Flags) {
  bool wrote = false;
  Checked(castra::client::UpdateADRangeCheckRunFlag(Link, UID, Flags), "UpdateADRangeCheckRunFlag", "003", &wrote);
}

}  // namespace vesper
