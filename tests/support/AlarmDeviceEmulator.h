// Test support: an alarm device on 127.0.0.N that speaks the alarm device
// protocol from its byte layouts alone: one connection per command, the
// command byte and its operands in, the reply (when the command has one)
// out, then the device closes.
//
// It keeps a signal state byte, a 4096-byte ROM, the digital outputs and
// inputs, the eight range-check flags, the network settings, the last
// message and clock value, and four A/D channel blocks; it records the
// bytes of every request. Fault modes make it refuse connections, accept
// and close at once, stay silent, answer short, cut the A/D reply after N
// bytes (then stay silent), answer late, or hold the answer until the test
// lets it go. Several emulators run side by
// side on 127.0.0.3, 127.0.0.4 and so on.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace castra_test {

class TAlarmDeviceEmulator {
 public:
  enum class TFault {
    None,
    Refuse,       // nothing listens: connections are refused
    AcceptClose,  // accepts and closes without reading
    Silent,       // reads the request and never answers
    ShortReply,   // answers all but the last byte of the reply, then closes
    ADCut,        // the A/D reply stops after Param bytes; then silent
    Slow,         // waits Param ms before it answers
    Hold,         // answers only once Release is called (or the emulator stops)
  };

  // Port 0: a free port of the address.
  explicit TAlarmDeviceEmulator(std::string Address = "127.0.0.3", int Port = 0);
  ~TAlarmDeviceEmulator();
  TAlarmDeviceEmulator(const TAlarmDeviceEmulator&) = delete;
  TAlarmDeviceEmulator& operator=(const TAlarmDeviceEmulator&) = delete;

  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }

  void SetFault(TFault Fault, int Param = 0);
  // Lets the answers that Hold keeps back go, and every later one.
  void Release();

  // Device state.
  std::uint8_t Signal();
  void SetSignal(std::uint8_t State);
  std::uint8_t ROMByte(int Addr);
  std::uint32_t ROMLongword(int Addr);
  void SetROMByte(int Addr, std::uint8_t Value);
  void SetROMLongword(int Addr, std::uint32_t Value);
  std::uint8_t DOutput();
  void SetDOutput(std::uint8_t Value);
  void SetDInput(std::uint8_t Value);
  // AD1 low, AD1 high, AD2 low, ... AD4 high.
  std::array<std::uint8_t, 8> RangeFlags();
  void SetRangeFlags(const std::array<std::uint8_t, 8>& Flags);
  // IP address, mask, network address, gateway, port.
  std::array<std::uint32_t, 5> NetConfig();
  void SetNetConfig(const std::array<std::uint32_t, 5>& Config);
  std::string Message();  // the 32 bytes of the last 'M'
  std::uint32_t Clock();  // the value of the last 'T'
  int Resets();
  // Channel 1-4: its 2057-byte block.
  void SetADBlock(int Channel, const std::string& Block);
  static std::string ADBlock(std::uint8_t Overflow, std::uint32_t NextWritePointer,
                             std::uint32_t TransferPointer, const std::vector<std::uint16_t>& Samples);

  // The bytes of each request, in the order they came.
  std::vector<std::string> Requests();
  void ClearRequests();
  // Connections accepted so far.
  int Connections() const { return FConnections.load(); }
  // Waits until Count requests have come.
  bool WaitRequests(std::size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(10));

 private:
  void Listen();
  void AcceptLoop();
  void Serve(int Fd);
  // The reply to one request, changing the device state; false: unknown.
  bool Handle(const std::string& Request, std::string& Reply);

  std::string FAddress;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;  // everything below
  int FListen = -1;
  TFault FFault = TFault::None;
  int FParam = 0;
  std::uint8_t FSignal = 0;
  std::vector<std::uint8_t> FROM = std::vector<std::uint8_t>(4096, 0);
  std::uint8_t FDOutput = 0;
  std::uint8_t FDInput = 0;
  std::array<std::uint8_t, 8> FRangeFlags{};
  std::array<std::uint32_t, 5> FNetConfig{};
  std::string FMessage;
  std::uint32_t FClock = 0;
  int FResets = 0;
  std::array<std::string, 4> FADBlocks;
  std::vector<std::string> FRequests;
  std::atomic<int> FConnections{0};
  bool FReleased = false;  // under FMutex
  std::condition_variable FReleasedCv;
  std::thread FAcceptThread;
  // Accepted connections wait here for one of a few worker threads, so a
  // command costs no thread start (a silent or slow device holds a worker).
  void Work();
  static constexpr int kWorkers = 16;
  std::mutex FQueueMutex;
  std::condition_variable FQueued;
  std::deque<int> FQueue;
  std::vector<std::thread> FWorkers;
};

// One item of the alarm device file, every field as it is written.
struct TAlarmDeviceFileItem {
  std::string Name;
  std::string Host;
  std::string Port;
  std::string Type = "PULSOR";
  std::string Alert = "False";  // IsSystemAlertDevice
  std::string Group = "Plant";
  std::string Enabled = "True";
};

// An enabled item naming Device.
TAlarmDeviceFileItem AlarmDeviceItem(const std::string& Name, const TAlarmDeviceEmulator& Device,
                                     const std::string& Type = "PULSOR", bool SystemAlert = false);

// Writes the device file File (Shift_JIS, as the server writes it) with the
// items in order; makes its folder.
void WriteAlarmDeviceFile(const std::string& File, const std::vector<TAlarmDeviceFileItem>& Items,
                          const std::string& LastUpdate = "2024/05/06 07:08:09");

}  // namespace castra_test
