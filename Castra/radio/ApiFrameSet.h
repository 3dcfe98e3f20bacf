// The frame set of one kind of radio module: which received frames are
// events, which answer a command (and which command), and where their
// status byte stands. The port object (ApiComOperation.h) is the same for
// every kind; the XBee 802.15.4 set is XbeeFrameSet.h.
#pragma once

#include <string>
#include <string_view>

namespace castra::devices {

// What an answer frame answers: its API identifier and, for AT command
// answers, the two command letters. A command waits for one key; an answer
// of another key does not complete it.
struct TAnswerKey {
  unsigned char ApiId = 0;
  std::string Letters;
  bool operator==(const TAnswerKey& O) const { return ApiId == O.ApiId && Letters == O.Letters; }
  bool Empty() const { return ApiId == 0; }
};

enum class TFrameKind {
  Drop,       // read, checked and dropped
  Event,      // unsolicited: handed to the module's event side
  Answer,     // completes the waiting command
  AnswerPart, // one data frame of a multi-frame answer, gathered
  AnswerEnd,  // the closing frame of a multi-frame answer
};

struct TFrameClass {
  TFrameKind Kind = TFrameKind::Drop;
  TAnswerKey Key;                  // answers
  std::size_t StatusOffset = 0;    // answers: frame offset of the status byte
  const char* ErrorStatusLog = nullptr;  // AnswerEnd: logged when its status is not 0
};

class TApiFrameSet {
 public:
  virtual ~TApiFrameSet() = default;
  // "XBEE_" or "ZB_": the prefix of the status captions.
  virtual const char* CaptionPrefix() const = 0;
  // How a received frame (start delimiter to checksum, checksum good) is
  // handled. Frames too short for their kind are Drop.
  virtual TFrameClass Classify(std::string_view Frame) const = 0;
  // The answer a request frame waits for (empty key: none).
  virtual TAnswerKey ExpectedAnswer(std::string_view Frame) const = 0;
  // Sees every good frame on the receive thread before it is handled (the
  // ZigBee set learns addresses here).
  virtual void Observe(std::string_view /*Frame*/) {}
};

// The length field of a frame (bytes 1 and 2).
std::size_t ApiLengthField(std::string_view Frame);

// The AT command answers every module kind shares: 0x88 (frame id, letters,
// status, data) and 0x97 (frame id, 64-bit and 16-bit source, letters,
// status, data). A command whose letters MultiFrame names answers with one
// data frame per node and a closing frame without data. Other frames: Drop.
TFrameClass ClassifyATAnswer(std::string_view Frame, bool (*MultiFrame)(std::string_view Letters));
// The answer key of the AT request frames 0x08 and 0x17 (empty for others).
TAnswerKey ATAnswerKey(std::string_view Frame);

}  // namespace castra::devices
