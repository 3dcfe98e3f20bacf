// The alarm device protocol: the server is the client, and every operation
// opens one TCP connection to one device, writes one request (a command
// byte and its operands), reads the reply it needs and closes.
//
// Every wait is bounded: the connection must be made within ConnectMs
// (the device lock may be held meanwhile), each read and write within IoMs,
// a short command's whole reply within ReplyDeadlineMs and the A/D transfer
// within ADDeadlineMs. Replies are counted: an operation that needs N bytes
// and gets fewer fails, so a device value never comes from stale buffer
// bytes. Any failure raises (EJobAbort), and the callers take it for a
// failed exchange with the device.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "Castra/alarm/AlarmADStore.h"

namespace castra::alarm {

struct TAlarmTiming {
  int ConnectMs = 5000;
  int IoMs = 5000;
  int ReplyDeadlineMs = 10000;
  int ADDeadlineMs = 30000;
};

// A device's address as the table gives it: host name or dotted address,
// and the port as decimal text.
struct TDeviceAddress {
  std::string Host;
  std::string Port;
};

// The five network settings of a device, in their wire order.
struct TNetConfig {
  std::uint32_t IPAddr = 0;
  std::uint32_t IPMask = 0;
  std::uint32_t NetAddr = 0;
  std::uint32_t DefGW = 0;
  std::uint32_t PortNo = 0;
};

inline constexpr int kMaxROMAddr = 4095;

class TAlarmProtocol {
 public:
  // AltCommandChar: the signal commands are 'W'/'R' instead of 'U'/'F'.
  explicit TAlarmProtocol(TAlarmTiming Timing = {}, bool AltCommandChar = false)
      : FTiming(Timing), FAltCommandChar(AltCommandChar) {}

  void SendSignalToDevice(const TDeviceAddress& To, std::uint8_t State) const;
  std::uint8_t ReceiveSignalFromDevice(const TDeviceAddress& To) const;
  // Text is plain UTF-8; it goes as the 32-byte message field.
  void SendMessageToDevice(const TDeviceAddress& To, std::string_view Text) const;
  void SendSyncClockDevice(const TDeviceAddress& To, const std::tm& LocalTime) const;
  void SendResetToDevice(const TDeviceAddress& To) const;
  void SendNetConfigToDevice(const TDeviceAddress& To, const TNetConfig& Config) const;
  TNetConfig ReceiveNetConfigFromDevice(const TDeviceAddress& To) const;
  // Channel 1-4, LowHigh 0 (lower limit) or 1 (upper), RunFlag 1 or 0.
  void SendRangeCheckRunFlagsToDevice(const TDeviceAddress& To, int Channel, int LowHigh,
                                      int RunFlag) const;
  // AD1 low, AD1 high, AD2 low, ... AD4 high; true: running.
  std::array<bool, 8> ReceiveRangeCheckRunFlagsFromDevice(const TDeviceAddress& To) const;
  // ROM addresses above 4095 raise "ROM address overflow" before any
  // connection.
  void SendConfigByteToDevice(const TDeviceAddress& To, int ROMAddr, std::uint8_t Value) const;
  void SendConfigLongwordToDevice(const TDeviceAddress& To, int ROMAddr, std::uint32_t Value) const;
  std::uint8_t ReceiveConfigByteFromDevice(const TDeviceAddress& To, int ROMAddr) const;
  std::uint32_t ReceiveConfigLongwordFromDevice(const TDeviceAddress& To, int ROMAddr) const;
  void SendDOUTPUTToDevice(const TDeviceAddress& To, std::uint8_t Outputs) const;
  std::uint8_t ReceiveDOUTPUTFromDevice(const TDeviceAddress& To) const;
  std::uint8_t ReceiveDINPUTFromDevice(const TDeviceAddress& To) const;
  // Reads the four channel blocks into Store, channel 1 first; each channel
  // is stored once its whole block has arrived and its pointers lie in the
  // ring, so a failure leaves the channels before it stored and the rest
  // as they were.
  void ReceiveADBuffFromDevice(const TDeviceAddress& To, TADBufferStore& Store) const;

 private:
  // One exchange: connect, write Request, then read exactly ReplyBytes
  // (none: wait a while for the device's answer and drop it).
  std::string Exchange(const TDeviceAddress& To, std::string_view Request,
                       std::size_t ReplyBytes) const;

  TAlarmTiming FTiming;
  bool FAltCommandChar;
};

// The request bytes of the operations, composed as the devices read them.
std::string SignalRequest(char Command, std::uint8_t State);
std::string ClockRequest(const std::tm& LocalTime);
std::string MessageRequest(std::string_view Text);
std::string NetConfigRequest(const TNetConfig& Config);
std::string ROMRequest(char Command, int ROMAddr);
void CheckROMAddr(int ROMAddr);

}  // namespace castra::alarm
