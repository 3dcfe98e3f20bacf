/*
 * Describes the XBee API frame layouts for both directions of the serial link. The static builders
 * check sizes and assemble outgoing frames, reporting a refusal as a nonzero code. ExpectedAnswer
 * derives from an outgoing frame the key of its answer, and Classify gives incoming answers a key
 * of the same form, which lets the two be paired. A key holds the API id and, for AT commands, the
 * two letters; the frame ID is not part of it. No state is kept between calls.
 */
#include "Castra/devices/XbeeFrameSet.h"

#include "Castra/devices/ApiFrame.h"

namespace castra::devices {

namespace {

// The frame length field (bytes 1 and 2).
std::size_t LengthField(std::string_view F) {
  // The high byte comes first: 0x01 0x04 gives 260. The casts to unsigned char keep bytes from
  // 0x80 up from being sign-extended. F needs at least three bytes, which the caller checks.
  return (static_cast<std::size_t>(static_cast<unsigned char>(F[1])) << 8) | static_cast<unsigned char>(F[2]);
}

bool MultiFrameCommand(std::string_view Letters) { return Letters == "ND" || Letters == "AS"; }

// An empty frame is the builder's sign that it could not use its input, such as text that is not
// hex, and is turned into an error code here.
int Built(const TApiFrameBuilder& B, std::string& Frame) {
  Frame = B.Frame();
  return Frame.empty() ? kApiLibParamError : 0;
}

}  // namespace

// Offsets count from the start of the frame, so the API id sits at 3, after the delimiter and two
// length bytes. Minimum lengths are tested on the length field, so F must be a complete frame.
// Short or unknown frames return the default class.
TFrameClass TXBeeFrameSet::Classify(std::string_view F) const {
  TFrameClass c;
  if (F.size() < 5) return c;
  const auto id = static_cast<unsigned char>(F[3]);
  const std::size_t len = LengthField(F);
  switch (id) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x8A:
      c.Kind = TFrameKind::Event;
      return c;
    case 0x88:  // API id, frame id, letters, status, data
      if (len < 5) return c;
      c.Key = {id, std::string(F.substr(5, 2))};
      c.StatusOffset = 7;
      if (MultiFrameCommand(c.Key.Letters)) {
        // Length 5 covers just the API id, frame ID, two letters and status. Such an answer
        // without data closes the series; a longer one is another part of it.
        c.Kind = len == 5 ? TFrameKind::AnswerEnd : TFrameKind::AnswerPart;
        c.ErrorStatusLog = "ComPortRxChar:*ERROR* last-frame found with error status.";
      } else {
        c.Kind = TFrameKind::Answer;
      }
      return c;
    case 0x97:  // API id, frame id, source 64, source 16, letters, status, data
      if (len < 15) return c;
      c.Key = {id, std::string(F.substr(15, 2))};
      // 3 bytes of header, API id, frame ID, 8 + 2 address bytes and 2 letters make 17.
      c.StatusOffset = 17;
      if (MultiFrameCommand(c.Key.Letters)) {
        c.Kind = len == 15 ? TFrameKind::AnswerEnd : TFrameKind::AnswerPart;
        c.ErrorStatusLog = "ComPortRxChar:*ERROR* last-frame found with error status.(remote AT)";
      } else {
        c.Kind = TFrameKind::Answer;
      }
      return c;
    case 0x89:  // API id, frame id, status
      if (len < 3) return c;
      c.Key = {id, ""};
      c.StatusOffset = 5;
      c.Kind = TFrameKind::Answer;
      return c;
    default:
      return c;
  }
}

TAnswerKey TXBeeFrameSet::ExpectedAnswer(std::string_view F) const {
  if (F.size() < 5) return {};
  switch (static_cast<unsigned char>(F[3])) {
    case 0x00:
    case 0x01:
      return {0x89, ""};
    case 0x08:
      return F.size() >= 8 ? TAnswerKey{0x88, std::string(F.substr(5, 2))} : TAnswerKey{};
    // In the request an option byte stands between the addresses and the letters, so they begin at
    // 16 here but at 15 in the answer. The minimum of 19 includes the checksum.
    case 0x17:
      return F.size() >= 19 ? TAnswerKey{0x97, std::string(F.substr(16, 2))} : TAnswerKey{};
    default:
      return {};
  }
}

int TXBeeFrameSet::TXDataAddr16(unsigned char FrameID, std::string_view Dest, unsigned char CmdOption,
                                std::string_view RFData, std::string& Frame) {
  // Sizes are in hex digits, two to a byte, so an odd count cannot form whole bytes. This is
  // tested before the size limit, which is also counted in digits.
  if (Dest.size() != 4 || RFData.size() % 2 != 0) return kApiLibParamError;
  if (RFData.size() > kRFDataHexMax) return kApiLibRFDataTooBig;
  TApiFrameBuilder b(0x01);
  b.Byte(FrameID).Hex(Dest).Byte(CmdOption).Hex(RFData);
  return Built(b, Frame);
}

int TXBeeFrameSet::TXDataAddr64(unsigned char FrameID, std::string_view Dest, unsigned char CmdOption,
                                std::string_view RFData, std::string& Frame) {
  if (Dest.size() != 16 || RFData.size() % 2 != 0) return kApiLibParamError;
  if (RFData.size() > kRFDataHexMax) return kApiLibRFDataTooBig;
  TApiFrameBuilder b(0x00);
  b.Byte(FrameID).Hex(Dest).Byte(CmdOption).Hex(RFData);
  return Built(b, Frame);
}

int TXBeeFrameSet::ATCommand(unsigned char FrameID, std::string_view ATCmd, std::string_view Param,
                             std::string& Frame) {
  // An empty Param passes and gives a frame with the letters alone, which asks for the current
  // value.
  if (ATCmd.size() != 2 || Param.size() % 2 != 0) return kApiLibParamError;
  TApiFrameBuilder b(0x08);
  b.Byte(FrameID).Text(ATCmd).Hex(Param);
  return Built(b, Frame);
}

int TXBeeFrameSet::RemoteATCommand(unsigned char FrameID, std::string_view Dest64, std::string_view Dest16,
                                   std::string_view ATCmd, unsigned char CmdOption, std::string_view Param,
                                   std::string& Frame) {
  if (ATCmd.size() != 2 || Dest64.size() != 16 || Dest16.size() != 4 || Param.size() % 2 != 0) {
    return kApiLibParamError;
  }
  TApiFrameBuilder b(0x17);
  b.Byte(FrameID).Hex(Dest64).Hex(Dest16).Byte(CmdOption).Text(ATCmd).Hex(Param);
  return Built(b, Frame);
}

}  // namespace castra::devices
