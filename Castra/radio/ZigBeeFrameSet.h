// The frame set of the XBee ZB (ZigBee) module: the three request frames the
// ZB service builds, how the frames the module sends are handled, and the
// address learning that keeps the address table (ZigBeeAddrTable.h) current.
//
//   sent      0x08 AT command   0x17 remote AT command
//             0x10 ZigBee transmit request (64-bit and 16-bit destination)
//   answers   0x88 AT response   0x97 remote AT response
//             0x8B ZigBee transmit status
//   events    0x90 receive packet   0x91 explicit receive   0x92 I/O sample
//             0x94 sensor read   0x95 node identification   0xA1-0xA4
//             (route records, many-to-one, OTA)   0x8A modem status
//
// Learning (before the frame is handed on): every event frame but 0x8A
// from its source addresses (bytes 4-11 and 12-13) while event frames are
// handed on; every ND node answer of 0x88 from its data (16-bit at bytes
// 8-9, 64-bit at 10-17); every 0x97 from its source (5-12, 13-14). A table
// that refuses (full, or its lock not got in time) never stops reception:
// the refusal is logged and the frame handled as always.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "Castra/radio/ApiFrame.h"
#include "Castra/radio/ApiFrameSet.h"
#include "Castra/radio/ZigBeeAddrTable.h"

namespace castra::devices {

class TZigBeeFrameSet : public TApiFrameSet {
 public:
  // Table outlives the set. LearnFromEvents: the UseEventFrame setting
  // (event frames that are dropped teach nothing).
  TZigBeeFrameSet(TZigBeeAddrTable& Table, bool LearnFromEvents, std::function<void(const std::string&)> Log = {});

  const char* CaptionPrefix() const override { return "ZB_"; }
  TFrameClass Classify(std::string_view Frame) const override;
  TAnswerKey ExpectedAnswer(std::string_view Frame) const override;
  void Observe(std::string_view Frame) override;

  // The builders (0 or the refusal, see BuildATCommandFrame). Transmit:
  // addresses not 16 / 4 digits or odd RF data kApiLibParamError, RF data
  // above 200 bytes kApiLibRFDataTooBig.
  static int ATCommand(unsigned char FrameID, std::string_view ATCmd, std::string_view ParamHex, std::string& Frame) {
    return BuildATCommandFrame(FrameID, ATCmd, ParamHex, Frame);
  }
  static int RemoteATCommand(unsigned char FrameID, std::string_view DestAddr64Hex, std::string_view DestAddr16Hex,
                             std::string_view ATCmd, unsigned char CmdOption, std::string_view ParamHex,
                             std::string& Frame) {
    return BuildRemoteATCommandFrame(FrameID, DestAddr64Hex, DestAddr16Hex, ATCmd, CmdOption, ParamHex, Frame);
  }
  static int TXDataAddr64(unsigned char FrameID, std::string_view DestAddr64Hex, std::string_view DestAddr16Hex,
                          unsigned char BroadcastRadius, unsigned char TransmitOptions, std::string_view RFDataHex,
                          std::string& Frame);

  static constexpr std::size_t kRFDataHexMax = 400;
  // Event frames that carry a source address, and whether Id is one.
  static bool IsAddressedEvent(unsigned char Id);

 private:
  void Learn(std::string_view Frame, std::size_t At64, std::size_t At16);

  TZigBeeAddrTable& FTable;
  bool FLearnFromEvents;
  std::function<void(const std::string&)> FLog;
  std::mutex FLogMutex;
  std::chrono::steady_clock::time_point FLastLog{};
  std::uint64_t FSuppressed = 0;
};

}  // namespace castra::devices
