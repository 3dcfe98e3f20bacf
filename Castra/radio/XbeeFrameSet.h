// The frame set of the XBee 802.15.4 module: the four request frames the
// XBEE service builds, and how the frames the module sends are handled.
//
//   sent      0x00 transmit, 64-bit address   0x01 transmit, 16-bit address
//             0x08 AT command                 0x17 remote AT command
//   answers   0x88 AT response   0x97 remote AT response   0x89 transmit status
//   events    0x80/0x81 received packet (64-/16-bit source)
//             0x82/0x83 I/O sample (64-/16-bit source)   0x8A modem status
//
// Answers of ND and AS come as one frame per node and a closing frame
// without data; the data frames are gathered.
#pragma once

#include <string>
#include <string_view>

#include "Castra/radio/ApiFrameSet.h"

namespace castra::devices {

class TXBeeFrameSet : public TApiFrameSet {
 public:
  const char* CaptionPrefix() const override { return "XBEE_"; }
  TFrameClass Classify(std::string_view Frame) const override;
  TAnswerKey ExpectedAnswer(std::string_view Frame) const override;

  // The builders: Frame gets the whole frame and the result is 0, or
  // kApiLibParamError / kApiLibRFDataTooBig for arguments they refuse
  // (nothing is built). Addresses, RF data and parameters are hex text; a
  // pair that is not hexadecimal raises kovel::EConvertError.
  static int TXDataAddr16(unsigned char FrameID, std::string_view DestAddr16Hex, unsigned char CmdOption,
                          std::string_view RFDataHex, std::string& Frame);
  static int TXDataAddr64(unsigned char FrameID, std::string_view DestAddr64Hex, unsigned char CmdOption,
                          std::string_view RFDataHex, std::string& Frame);
  static int ATCommand(unsigned char FrameID, std::string_view ATCmd, std::string_view ParamHex, std::string& Frame);
  static int RemoteATCommand(unsigned char FrameID, std::string_view DestAddr64Hex, std::string_view DestAddr16Hex,
                             std::string_view ATCmd, unsigned char CmdOption, std::string_view ParamHex,
                             std::string& Frame);

  // RF data of a transmit request: at most this many hex digits.
  static constexpr std::size_t kRFDataHexMax = 200;
};

}  // namespace castra::devices
