/*
 * Sorts the module's incoming frames into events and answers, names the answer each request waits
 * for, and builds the request frames. Classify and ExpectedAnswer are two sides of one match: a
 * transmit request and the 0x89 status that answers it both yield the key 0x89 with no command
 * letters, and a change on one side needs the same change on the other. AT frames take their keys
 * from the shared AT helpers. The builders are static and keep no state.
 */
#include "Castra/radio/XbeeFrameSet.h"

#include "Castra/radio/ApiFrame.h"

namespace castra::devices {

namespace {

// ND and AS answer with several frames, which ClassifyATAnswer has to know in order to gather
// them.
bool MultiFrameCommand(std::string_view Letters) { return Letters == "ND" || Letters == "AS"; }

// The builder signals failure by an empty frame, which becomes a parameter error here.
int Built(const TApiFrameBuilder& B, std::string& Frame) {
  Frame = B.Frame();
  return Frame.empty() ? kApiLibParamError : 0;
}

}  // namespace

TFrameClass TXBeeFrameSet::Classify(std::string_view F) const {
  TFrameClass c;
  // Such a frame keeps the default class. The test also guards the read of the id at F[3].
  if (F.size() < 5) return c;
  const auto id = static_cast<unsigned char>(F[3]);
  switch (id) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x8A:
      c.Kind = TFrameKind::Event;
      return c;
    case 0x89:  // API id, frame id, status
      // The length field counts from the API id on, so 3 covers id, frame id and status.
      if (ApiLengthField(F) < 3) return c;
      c.Key = {id, ""};
      // Three bytes of delimiter and length, then id and frame id, put the status at offset 5.
      c.StatusOffset = 5;
      c.Kind = TFrameKind::Answer;
      return c;
    default:
      return ClassifyATAnswer(F, MultiFrameCommand);
  }
}

TAnswerKey TXBeeFrameSet::ExpectedAnswer(std::string_view F) const {
  if (F.size() < 5) return {};
  switch (static_cast<unsigned char>(F[3])) {
    case 0x00:
    case 0x01:
      return {0x89, ""};
    default:
      return ATAnswerKey(F);
  }
}

int TXBeeFrameSet::TXDataAddr16(unsigned char FrameID, std::string_view Dest, unsigned char CmdOption,
                                std::string_view RFData, std::string& Frame) {
  // Sizes are in hex digits: 4 are the two address bytes. An odd digit count is tested before the
  // limit, so 201 digits give the parameter error and 202 the too-big one.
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
  return BuildATCommandFrame(FrameID, ATCmd, Param, Frame);
}

int TXBeeFrameSet::RemoteATCommand(unsigned char FrameID, std::string_view Dest64, std::string_view Dest16,
                                   std::string_view ATCmd, unsigned char CmdOption, std::string_view Param,
                                   std::string& Frame) {
  return BuildRemoteATCommandFrame(FrameID, Dest64, Dest16, ATCmd, CmdOption, Param, Frame);
}

}  // namespace castra::devices
