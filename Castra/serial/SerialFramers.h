// The framers of a serial port: they cut the byte stream a port delivers,
// chunk by chunk, into the frames its device type speaks.
//
// - TLineFramer: text lines ended by CR, LF or NUL (STRING and TWE ports).
//   A CR followed by LF ends one line: the empty line between them is not
//   passed on. A line may arrive in any number of pieces. A line longer
//   than the limit (1025 bytes) is dropped, with one log line, up to the
//   next delimiter.
// - TFirmataFramer: Firmata messages, cut by their status byte (three-byte
//   digital, analog, pin-mode and version messages, two-byte report
//   messages, the one-byte reset, SysEx from 0xF0 to the first 0xF7 with at
//   most 256 data bytes). Bytes that start no message are skipped, with
//   one log line, up to the next byte that starts one.
//
// Both keep at most the limit of bytes between chunks and never read past
// what they hold. They are used by one receive thread and hold no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace castra::devices {

using TFrameEmit = std::function<void(std::string_view Frame)>;
using TFrameLog = std::function<void(const std::string& Text)>;

class TLineFramer {
 public:
  // OpName: the name the log line begins with ("OnRx_STRING").
  explicit TLineFramer(std::string OpName, std::size_t MaxLine = 1025)
      : FOpName(std::move(OpName)), FMaxLine(MaxLine) {}

  // Cuts the lines Data completes; Emit gets each line without its
  // delimiter.
  void Feed(std::string_view Data, const TFrameEmit& Emit, const TFrameLog& Log);
  // Empties the buffer and forgets the delimiters (a port opened afresh).
  void Reset();

  std::size_t Held() const { return FBuffer.size(); }

 private:
  std::string FOpName;
  std::size_t FMaxLine;
  std::string FBuffer;
  char FCurrDelimiter = 0;
  char FPrevDelimiter = 0;
  bool FDropping = false;  // inside an over-long line, up to its delimiter
};

class TFirmataFramer {
 public:
  void Feed(std::string_view Data, const TFrameEmit& Emit, const TFrameLog& Log);
  void Reset();

  std::size_t Held() const { return FBuffer.size(); }

  // The length of the message a byte starts: 1 to 3, -1 for SysEx (up to
  // its 0xF7), 0 when no message starts with it.
  static int MessageLength(unsigned char First);

  static constexpr std::size_t kMaxSysExData = 256;

 private:
  std::string FBuffer;
  bool FSkipping = false;  // inside bytes that start no message
};

}  // namespace castra::devices
