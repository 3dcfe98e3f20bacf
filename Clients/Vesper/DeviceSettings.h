// The settings an alarm device keeps in its ROM, as Vesper's settings
// dialog reads and writes them through ALARM, and the eight A/D range
// check run flags, through the ALARM request file. Each read and each
// write is a flow of the kit on the window's runner (one wait, Cancel):
// the settings' reads and writes and the run flags' write show their step
// texts in a box that stands at once; the run flags' read, one request,
// has no text and its busy box only once the wait is long enough. Each
// gives the kit's outcome: the first request that fails ends it with its
// command's box text and the place's code, logged with the request's
// error; a reply value that is no number, or anything else gone wrong,
// with the place's own text and code 014. A write that went out and got
// no reply may have reached the device (MayHaveRun), Cancel or not.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "Clients/common/AlarmRequests.h"
#include "Clients/common/FlowOutcome.h"

namespace castra::ui {
class TRequestRunner;
}

namespace vesper {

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

// ModifyPulsorConfig's read of every setting (eight requests, codes 002
// to 009).
castra::client::TFlowResult<TDeviceSettings> ReadDeviceSettings(castra::ui::TRequestRunner& Runner,
                                                                const castra::client::TServerLink& Link,
                                                                const std::string& UID);
// Its write of every setting, DEVICE_INFO_LCD only when WithLCD (a
// PULSOR). Stops at the first failure (codes 008 to 015); the ones before
// stay written.
castra::client::TFlowOutcome WriteDeviceSettings(castra::ui::TRequestRunner& Runner,
                                                 const castra::client::TServerLink& Link, const std::string& UID,
                                                 const TDeviceSettings& Settings, bool WithLCD);

// The byte of AD_CONVERT_FLAG for these settings (0 to 7).
int ADConvertByte(bool ADInput, int Sampling);
// A ConfigValue read back: hexadecimal text. Raises ESettingValue.
int HexConfigValue(const std::string& Text);

// AD1_LOW to AD4_LOW, then AD1_HIGH to AD4_HIGH.
using TRunFlags = castra::client::TRangeCheckRunFlags;
// UpdateADRangeCheckRunFlag's GetADRangeCheckRunFlag (code 002) and
// UpdateADRangeCheckRunFlag (003).
castra::client::TFlowResult<TRunFlags> ReadRunFlags(castra::ui::TRequestRunner& Runner,
                                                    const castra::client::TServerLink& Link, const std::string& UID);
castra::client::TFlowOutcome WriteRunFlags(castra::ui::TRequestRunner& Runner, const castra::client::TServerLink& Link,
                                           const std::string& UID, const TRunFlags& Flags);

}  // namespace vesper
