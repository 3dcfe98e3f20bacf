/*
 * Derives matching keys from both ends of an AT exchange: one from the request sent, one from the
 * answer received. Equal keys mean that the answer belongs to the waiting command.
 */
#include "Castra/radio/ApiFrameSet.h"

namespace castra::devices {

// The frame must hold at least 3 bytes; the size is not checked here.
std::size_t ApiLengthField(std::string_view F) {
  return (static_cast<std::size_t>(static_cast<unsigned char>(F[1])) << 8) | static_cast<unsigned char>(F[2]);
}

TFrameClass ClassifyATAnswer(std::string_view F, bool (*MultiFrame)(std::string_view Letters)) {
  TFrameClass c;
  if (F.size() < 5) return c;
  const auto id = static_cast<unsigned char>(F[3]);
  const std::size_t len = ApiLengthField(F);
  std::size_t letters = 0;
  std::size_t bare = 0;  // the length of an answer without data
  const char* errorLog = nullptr;
  if (id == 0x88) {
    letters = 5;
    // Identifier, frame id, two letters and status make 5 data bytes. The remote answer adds 8 and
    // 2 address bytes, hence 15.
    bare = 5;
    errorLog = "ComPortRxChar:*ERROR* last-frame found with error status.";
  } else if (id == 0x97) {
    letters = 15;
    bare = 15;
    errorLog = "ComPortRxChar:*ERROR* last-frame found with error status.(remote AT)";
  } else {
    return c;
  }
  if (len < bare) return c;
  c.Key = {id, std::string(F.substr(letters, 2))};
  c.StatusOffset = letters + 2;
  if (MultiFrame != nullptr && MultiFrame(c.Key.Letters)) {
    c.Kind = len == bare ? TFrameKind::AnswerEnd : TFrameKind::AnswerPart;
    c.ErrorStatusLog = errorLog;
  } else {
    c.Kind = TFrameKind::Answer;
  }
  return c;
}

TAnswerKey ATAnswerKey(std::string_view F) {
  if (F.size() < 5) return {};
  switch (static_cast<unsigned char>(F[3])) {
    case 0x08:
      return F.size() >= 8 ? TAnswerKey{0x88, std::string(F.substr(5, 2))} : TAnswerKey{};
    case 0x17:
      // The letters stand at 16, one further than in the 0x97 answer, because the request has an
      // options byte before them.
      return F.size() >= 19 ? TAnswerKey{0x97, std::string(F.substr(16, 2))} : TAnswerKey{};
    default:
      return {};
  }
}

}  // namespace castra::devices
