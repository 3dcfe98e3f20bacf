/*
 * Reads and writes an alarm device's settings and run flags as flows of requests sent one after
 * another. RunSettingFlow wraps each flow; inside it a step is begun on TFlowSteps, its request is
 * sent and the outcome goes to Checked, which names the step in its texts and says whether to go
 * on. Code that gets false must send nothing more, as the flow has already ended. A value that
 * will not parse throws ESettingValue, which RunSettingFlow turns into a failure of the flow, so
 * callers look at the returned outcome.
 */
#include "Clients/Vesper/DeviceSettings.h"

#include <QString>

#include <charconv>
#include <utility>
#include <vector>

#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ui/FlowRun.h"

namespace vesper {

namespace {

using castra::client::TFlowOutcome;
using castra::client::TFlowResult;
using castra::client::TRequestOutcome;
using castra::client::TServerLink;
using castra::ui::TFlowSteps;
using castra::ui::TRequestRunner;

// The setting bytes in the order they are read and written, with the codes
// of their read and write requests.
struct TByteSetting {
  // Names the setting in the request and, after "Get_" or "Set_", the step, so it also appears in
  // the failure text and the log.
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

// The order is that of TDeviceSettings::Limits, LOW before HIGH: index 2 is AD3_LOW_VALUE and
// index 6 is AD3_HIGH_VALUE.
constexpr const char* kLimitNames[8] = {"AD1_LOW_VALUE",  "AD2_LOW_VALUE",  "AD3_LOW_VALUE",
                                        "AD4_LOW_VALUE",  "AD1_HIGH_VALUE", "AD2_HIGH_VALUE",
                                        "AD3_HIGH_VALUE", "AD4_HIGH_VALUE"};

// The window operation a flow serves: its name (log lines, codes) and what
// it says of an error that is no failed request.
struct TPlace {
  const char* Name;
  const char* OtherLog;
  const char* OtherText;
};
constexpr TPlace kDetail{"ModifyPulsorConfig", "device detail config error, ",
                         "詳細設定中にエラーが発生しました。 "};
constexpr TPlace kRunFlag{"UpdateADRangeCheckRunFlag", "A/D range check run flag, ",
                          "A/D レンジチェック有効フラグ設定中にエラーが発生しました。 "};

std::string Suffix(const TPlace& P, const char* Code) { return castra::client::NVErrorCodeSuffix(Module, P.Name, Code); }

// Runs Work(steps) as a flow of P on Runner: an exception it lets out (a
// reply value that is no number) ends it with P's own text and code 014.
template <class TWork>
void RunSettingFlow(TRequestRunner& Runner, TFlowOutcome& Out, const TPlace& P, TWork Work) {
  // The catch sits inside the flow, where the steps object is still there to take the log line and
  // the failure.
  castra::ui::RunFlow(Runner, Out, "", [&](TFlowSteps& S) {
    try {
      Work(S);
    } catch (const std::exception& e) {
      // 014 is also the write code of AD_CONVERT_FLAG; the box text and the log line tell the two
      // apart.
      S.Outcome().LogLines.push_back(std::string(P.Name) + ":*ERROR* " + P.OtherLog + e.what());
      S.Fail(P.OtherText + Suffix(P, "014"));
    }
  });
}

// R, the request of the step in flight (named by its command), checked as
// a read or a write: a failure ends the flow with "<command> 実行中に
// エラーが発生しました。 " and Code, logged "<place>:*ERROR* <command>
// failed, " and the request's error.
bool Checked(TFlowSteps& S, const TPlace& P, const TRequestOutcome& R, bool Write, const char* Code) {
  // S.Step() is the step in flight, so a step must be begun before its outcome is checked, or the
  // texts would name the wrong command.
  const std::string text = S.Step() + " 実行中にエラーが発生しました。 " + Suffix(P, Code);
  const std::string log = std::string(P.Name) + ":*ERROR* " + S.Step() + " failed, ";
  return Write ? S.Write(R, text, log) : S.Read(R, text, log);
}

// Takes the whole text or throws: an empty text, "12x" and a number too big for long long are
// refused, with What naming the value. A minus sign passes, so "-5" comes back as -5; no range is
// checked here.
long long Decimal(const std::string& Text, const char* What) {
  long long v = 0;
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, v);
  if (Text.empty() || ec != std::errc() || p != end)
    throw ESettingValue(std::string(What) + ": '" + Text + "' is not a valid integer value");
  return v;
}

// Reads S's byte; false when the flow ended.
bool ReadByte(TFlowSteps& S, const TServerLink& Link, const std::string& UID, const TByteSetting& B,
              castra::client::TConfigValue& Out) {
  S.BeginShown(std::string("Get_") + B.Name, QString::fromStdString(std::string(B.Name) + " を取得しています"));
  auto read = castra::client::GetConfigValue(Link, UID, B.Name);
  if (!Checked(S, kDetail, read, false, B.ReadCode)) return false;
  Out = std::move(read.Value);
  return true;
}

// Reads bit 0 of S's byte into Out; false when the flow ended.
bool ReadBit(TFlowSteps& S, const TServerLink& Link, const std::string& UID, const TByteSetting& B, bool& Out) {
  castra::client::TConfigValue v;
  if (!ReadByte(S, Link, UID, B, v)) return false;
  // A byte that is not hexadecimal throws here instead of returning false, and RunSettingFlow
  // catches it. "03" gives true and "02" false, as the bits above bit 0 are ignored.
  Out = HexConfigValue(v.Value) & 1;
  return true;
}

// Value is handed on as a number, while the read gives hexadecimal text back. More carries further
// name and value pairs in the same request, as the limits go with ALARM_ADRANGE_EXCEED.
bool WriteByte(TFlowSteps& S, const TServerLink& Link, const std::string& UID, const TByteSetting& B, int Value,
               const std::vector<kovel::TNameValue>& More = {}) {
  S.BeginShown(std::string("Set_") + B.Name, QString::fromStdString(std::string(B.Name) + " を設定しています"));
  return Checked(S, kDetail, castra::client::SetConfigValue(Link, UID, B.Name, Value, More), true, B.WriteCode);
}

}  // namespace

// The parse takes no prefix: "1F" gives 31, but "0x1F" is refused because it stops at the x.
// from_chars does accept a minus sign, hence the test for v < 0.
int HexConfigValue(const std::string& Text) {
  int v = 0;
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, v, 16);
  if (Text.empty() || ec != std::errc() || p != end || v < 0)
    throw ESettingValue("'$" + Text + "' is not a valid integer value");
  return v;
}

// Sampling goes into bits 1 and 2 and the input switch into bit 0: sampling 2 with the input on
// gives 2 * 2 + 1 = 5. The mask drops higher bits, so a sampling of 5 counts as 1.
int ADConvertByte(bool ADInput, int Sampling) { return (Sampling & 3) * 2 + (ADInput ? 1 : 0); }

TFlowResult<TDeviceSettings> ReadDeviceSettings(TRequestRunner& Runner, const TServerLink& Link,
                                                const std::string& UID) {
  TFlowResult<TDeviceSettings> out;
  RunSettingFlow(Runner, out, kDetail, [&](TFlowSteps& S) {
    TDeviceSettings& s = out.Value;
    S.BeginShown("GetNetworkConfig", QStringLiteral("Network configを取得しています"));
    const auto net = castra::client::GetNetworkConfig(Link, UID);
    if (!Checked(S, kDetail, net, false, "002")) return;
    s.IP = net.Value.IP;
    s.NetMask = net.Value.NetMask;
    s.DefaultGatewayIP = net.Value.DefaultGatewayIP;
    s.MyPort = Decimal(net.Value.Port, "Port");
    S.BeginShown("GetCSVIFConfig", QStringLiteral("CSVIFConfig を取得しています"));
    const auto csv = castra::client::GetCSVIFConfig(Link, UID);
    if (!Checked(S, kDetail, csv, false, "003")) return;
    s.CSVIFServer = csv.Value.Server;
    s.CSVIFPort = Decimal(csv.Value.Port, "Port");
    // The || chain stops at the first read that returns false, so no later request goes out after
    // a failure.
    if (!ReadBit(S, Link, UID, kButtonPush, s.SendButtonPush) || !ReadBit(S, Link, UID, kDioFlag, s.DInputEnabled) ||
        !ReadBit(S, Link, UID, kDInputChange, s.SendDInputChange) || !ReadBit(S, Link, UID, kInfoLCD, s.DeviceInfoLCD))
      return;
    castra::client::TConfigValue ad, range;
    if (!ReadByte(S, Link, UID, kADConvert, ad)) return;
    const int adByte = HexConfigValue(ad.Value);
    s.ADInput = adByte & 1;
    // The reverse of ADConvertByte: byte 5 gives input on and sampling 2.
    s.ADSampling = (adByte >> 1) & 3;
    if (!ReadByte(S, Link, UID, kRange, range)) return;
    s.ADRangeCheck = HexConfigValue(range.Value) & 1;
    for (int i = 0; i < 8; ++i) {
      // The limits come in the same reply as the range check byte. A missing one counts as empty
      // text, which Decimal refuses, so the read fails instead of passing off the default 300 or
      // 700 as the device's value.
      const auto limit = range.More.find(kLimitNames[i]);
      s.Limits[i] = Decimal(limit == range.More.end() ? std::string() : limit->second, kLimitNames[i]);
    }
  });
  // A flow that stopped halfway has filled some of the fields; they go back to the defaults, so
  // that part of a reading is not taken for the whole.
  if (!out.Done()) out.Value = {};
  return out;
}

TFlowOutcome WriteDeviceSettings(TRequestRunner& Runner, const TServerLink& Link, const std::string& UID,
                                 const TDeviceSettings& s, bool WithLCD) {
  TFlowOutcome out;
  RunSettingFlow(Runner, out, kDetail, [&](TFlowSteps& S) {
    // This step has no command and sends nothing; it only shows the general text before the first
    // command.
    S.BeginShown("", QStringLiteral("デバイス詳細情報を設定しています"));
    S.BeginShown("SetNetworkConfig", QStringLiteral("Network configを設定しています"));
    if (!Checked(S, kDetail,
                 castra::client::SetNetworkConfig(Link, UID,
                                                  {s.IP, s.NetMask, s.DefaultGatewayIP, std::to_string(s.MyPort)}),
                 true, "008"))
      return;
    S.BeginShown("SetCSVIFConfig", QStringLiteral("CSVIFConfig を設定しています"));
    if (!Checked(S, kDetail, castra::client::SetCSVIFConfig(Link, UID, {s.CSVIFServer, std::to_string(s.CSVIFPort)}),
                 true, "009"))
      return;
    // As in the read, the chain keeps the order and stops at the first failure. Without WithLCD
    // its term is false, so DEVICE_INFO_LCD is skipped and the chain goes on to AD_CONVERT_FLAG.
    if (!WriteByte(S, Link, UID, kButtonPush, s.SendButtonPush ? 1 : 0) ||
        !WriteByte(S, Link, UID, kDioFlag, s.DInputEnabled ? 1 : 0) ||
        !WriteByte(S, Link, UID, kDInputChange, s.SendDInputChange ? 1 : 0) ||
        (WithLCD && !WriteByte(S, Link, UID, kInfoLCD, s.DeviceInfoLCD ? 1 : 0)) ||
        !WriteByte(S, Link, UID, kADConvert, ADConvertByte(s.ADInput, s.ADSampling)))
      return;
    std::vector<kovel::TNameValue> limits;
    for (int i = 0; i < 8; ++i) limits.emplace_back(kLimitNames[i], std::to_string(s.Limits[i]));
    // This is the last step and Checked has already put a failure into the flow, so the result is
    // not needed.
    WriteByte(S, Link, UID, kRange, s.ADRangeCheck ? 1 : 0, limits);
  });
  return out;
}

TFlowResult<TRunFlags> ReadRunFlags(TRequestRunner& Runner, const TServerLink& Link, const std::string& UID) {
  TFlowResult<TRunFlags> out;
  RunSettingFlow(Runner, out, kRunFlag, [&](TFlowSteps& S) {
    S.Begin("GetADRangeCheckRunFlag");
    const auto flags = castra::client::GetADRangeCheckRunFlag(Link, UID);
    // The value is set on success alone; otherwise the flags keep their defaults beside the failed
    // outcome.
    if (Checked(S, kRunFlag, flags, false, "002")) out.Value = flags.Value;
  });
  return out;
}

TFlowOutcome WriteRunFlags(TRequestRunner& Runner, const TServerLink& Link, const std::string& UID,
                           const TRunFlags& Flags) {
  TFlowOutcome out;
  RunSettingFlow(Runner, out, kRunFlag, [&](TFlowSteps& S) {
    S.BeginShown("UpdateADRangeCheckRunFlag", QStringLiteral("A/D レンジチェック有効フラグを設定しています"));
    Checked(S, kRunFlag, castra::client::UpdateADRangeCheckRunFlag(Link, UID, Flags), true, "003");
  });
  return out;
}

}  // namespace vesper
