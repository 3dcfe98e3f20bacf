// TFirmataComOperation: one configured serial port of the SERIAL service.
//
// It opens the port with the configured line settings (a setting it does
// not accept is logged and replaced by its default), cuts what the port
// receives into frames by device type (FIRMATA messages, STRING and TWE
// lines, RAW chunks), and for each frame, on the port's receive thread:
// - hands it over to a query that waits for it (the string, SysEx or TWE
//   wait key of this port, see ReplyHandOver.h) and wakes the waiters;
// - in buffered mode appends it to the receive list, which clients read
//   with CountStringBuffer and ReadStringFromBuffer; the list keeps at most
//   ListLimit entries and drops the oldest (logged);
// - otherwise posts the port's event script run (SERIAL_FIRMATA,
//   SERIAL_STRING, SERIAL_TWE, SERIAL_RAW) to the device-event queue.
// A lost port is recovered by its link (platform/serial/SerialLink.h); the
// framer starts empty on the new open, and waiting queries are woken so
// they fail at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/devices/ReplyHandOver.h"
#include "Castra/serial/SerialFramers.h"
#include "platform/serial/SerialLink.h"

namespace castra::devices {

// The configured texts of one port (Class/Serial/DeviceList/Item).
struct TSerialPortConfig {
  std::string COMPort;
  std::string Type;
  std::string BufferedMode;
  std::string BaudRate;
  std::string DataBits;
  std::string StopBits;
  std::string ParityBit;
  std::string FlowControl;
  std::string Title;
};

// What a port object gets from its module.
struct TSerialPortEnv {
  // The reply hand-over's store; none: frames are handed to no query.
  std::shared_ptr<TGlobalParams> Globals;
  // The event queue and the run of one event script; none: no script runs.
  std::shared_ptr<TDeviceEventQueue> Queue;
  std::function<void(const std::string& Script, const TScriptParams& Params)> RunScript;
  // Log lines of the port object (module "FirmataComLib").
  std::function<void(const std::string& Text)> Log;
  std::string PortFolder = "/dev/castra";
  std::size_t ListLimit = 10000;
  int ReopenMs = 3000;
};

// The event names of the three hand-over kinds.
inline constexpr const char* kStringReplyEvent = "SerialStringCommandReplyEvent";
inline constexpr const char* kSysExReplyEvent = "SerialSysExCommandReplyEvent";
inline constexpr const char* kTWEReplyEvent = "SerialTWECommandReplyEvent";

class TFirmataComOperation {
 public:
  enum class TKind { Firmata, String, Twe, Raw };

  // Opens the port; raises on failure, leaving nothing open.
  TFirmataComOperation(const TSerialPortConfig& Config, int BaudRate, bool BufferedMode, TSerialPortEnv Env);
  // Stops the receive thread, drops the port's waiting events and closes
  // the port.
  ~TFirmataComOperation();
  TFirmataComOperation(const TFirmataComOperation&) = delete;
  TFirmataComOperation& operator=(const TFirmataComOperation&) = delete;

  // Writes Bytes to the port in one whole write; raises on failure.
  void Write(std::string_view Bytes);
  bool IsOpen() const { return FLink->IsOpen(); }
  std::uint64_t Opens() const { return FLink->Opens(); }

  // The receive list: its size, and its oldest entry taken (false when
  // empty; Left gets what remains).
  std::size_t CountBuffer() const;
  bool TakeOldest(std::string& Entry, std::size_t& Left);

  // The configured values (the texts as configured, the rate as a number).
  const std::string FComName;
  const std::string FDeviceType;
  const bool FBufferedMode;
  const int FBaudRate;
  const std::string FDataBits, FStopBits, FParityBit, FFlowControl;
  const std::string FTitle;

 private:
  void OnData(std::string_view Chunk);
  void OnLine(std::string_view Line);
  void OnFirmata(std::string_view Message);
  void OnRaw(std::string_view Chunk);
  void HandOver(const char* Op, const std::string& WaitKey, const std::string& ReplyKey,
                const std::string& Value);
  void AddToList(std::string Entry);
  void PostScript(const char* Script, const char* DataKey, std::string Value);
  void Log(const std::string& Text) const;

  TSerialPortEnv FEnv;
  TKind FKind = TKind::String;
  TLineFramer FLineFramer;
  TFirmataFramer FFirmataFramer;
  std::shared_ptr<TDeviceEventQueue::TSource> FSource;
  std::unique_ptr<platform::serial::SerialLink> FLink;

  mutable std::mutex FListMutex;
  std::deque<std::string> FStringBufferList;
  std::uint64_t FListDropped = 0;
  std::chrono::steady_clock::time_point FListDropLogged{};
  std::uint64_t FHandOverFailures = 0;
};

}  // namespace castra::devices
