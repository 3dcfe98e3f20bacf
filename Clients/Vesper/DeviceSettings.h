// The settings an alarm device keeps in its ROM, as Vesper's settings
// dialog reads and writes them through ALARM, and the eight A/D range
// check run flags, through the ALARM request file; a failed request
// raises ESettingRequest with the command, the place's code and the
// request's error text, a stopped one ESettingStopped.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include "Clients/common/AlarmRequests.h"

namespace vesper {

class ESettingRequest : public std::runtime_error {
 public:
  ESettingRequest(std::string Command, std::string Code, const std::string& Error)
      : std::runtime_error(Error), FCommand(std::move(Command)), FCode(std::move(Code)) {}
  const std::string& Command() const { return FCommand; }
  const std::string& Code() const { return FCode; }

 private:
  std::string FCommand, FCode;
};

// A request the user stopped. MayHaveWritten: a setting may have reached
// the device before the stop (one written before it, or the stopped write
// itself once it had gone out).
class ESettingStopped : public std::runtime_error {
 public:
  explicit ESettingStopped(bool MayHaveWritten)
      : std::runtime_error(castra::client::CancelledText), FMayHaveWritten(MayHaveWritten) {}
  bool MayHaveWritten() const { return FMayHaveWritten; }

 private:
  bool FMayHaveWritten;
};

// A value in a reply that is not what it should be (a byte that is not
// hexadecimal, a port or limit that is not decimal).
class ESettingValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int LimitMin = 0, LimitMax = 1023;

struct TDeviceSettings {
  std::string IP, NetMask, DefaultGatewayIP;
  long long MyPort = 0;
  std::string CSVIFServer;
  long long CSVIFPort = 0;
  bool SendButtonPush = false;    // ALARM_BUTTON_PUSH bit 0
  bool DInputEnabled = false;     // DIO_FLAG bit 0
  bool SendDInputChange = false;  // ALARM_DINPUT_CHANGE bit 0
  bool DeviceInfoLCD = false;     // DEVICE_INFO_LCD bit 0
  bool ADInput = false;           // AD_CONVERT_FLAG bit 0
  int ADSampling = 0;             // AD_CONVERT_FLAG bits 1 and 2
  bool ADRangeCheck = false;      // ALARM_ADRANGE_EXCEED bit 0
  // AD1 to AD4 LOW, then AD1 to AD4 HIGH, as read (may lie outside 0 to
  // 1023 on a device whose ROM was never written).
  std::array<long long, 8> Limits{300, 300, 300, 300, 700, 700, 700, 700};
};

// Called before each request with its step text.
using TStepNotice = std::function<void(const std::string& Step)>;

// Reads every setting (eight requests). Raises ESettingRequest (codes
// 002 to 009) or ESettingValue.
TDeviceSettings ReadDeviceSettings(const castra::client::TServerLink& Link, const std::string& UID,
                                   const TStepNotice& Step);
// Writes every setting, DEVICE_INFO_LCD only when WithLCD (a PULSOR).
// Stops at the first failure (codes 008 to 015); the ones before stay
// written.
void WriteDeviceSettings(const castra::client::TServerLink& Link, const std::string& UID,
                         const TDeviceSettings& Settings, bool WithLCD, const TStepNotice& Step);

// The byte of AD_CONVERT_FLAG for these settings (0 to 7).
int ADConvertByte(bool ADInput, int Sampling);
// A ConfigValue read back: hexadecimal text. Raises ESettingValue.
int HexConfigValue(const std::string& Text);

// AD1_LOW to AD4_LOW, then AD1_HIGH to AD4_HIGH.
using TRunFlags = castra::client::TRangeCheckRunFlags;
// GetADRangeCheckRunFlag (code 002) and UpdateADRangeCheckRunFlag (003).
TRunFlags ReadRunFlags(const castra::client::TServerLink& Link, const std::string& UID);
void WriteRunFlags(const castra::client::TServerLink& Link, const std::string& UID, const TRunFlags& Flags);

}  // namespace vesper
