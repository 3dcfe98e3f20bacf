// API frames of the radio modules (XBee 802.15.4 and XBee ZB in API mode,
// without byte stuffing):
//
//   0x7E | length N (2 bytes, big-endian) | N bytes of frame data | checksum
//
// The frame data begins with the API identifier; the checksum is 0xFF less
// the low byte of the sum of the frame data. A frame is at most 256 bytes
// long, so N is at most 252: a length field above that is a corrupt frame.
//
// This unit holds what every frame set shares: the frame builder with its
// size limit, the receive state machine that cuts a byte stream into
// checked frames, the status codes of a command exchange with their
// captions, and the frame dump to the event log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace castra::devices {

inline constexpr unsigned char kApiStart = 0x7E;
inline constexpr std::size_t kApiFrameMax = 256;
inline constexpr std::size_t kApiFrameDataMax = kApiFrameMax - 4;

// Status codes of a command exchange (the caption names them with the
// frame set's prefix, "XBEE_" or "ZB_").
enum TApiStatus : int {
  kApiFrameValid = 1,
  kApiFrameDataEmpty = 0,
  kApiFrameReadError = -1,
  kApiFrameChecksumError = -2,
  kApiFrameTooBig = -3,
  kApiFrameStatusError = -4,
  kApiWaitFailed = -5,
  kApiWaitTimeout = -6,
  kApiLibFail = -100,
  kApiLibParamError = -101,
  kApiLibRFDataTooBig = -102,
};

// Prefix + the code's name ("XBEE_RECV_FRAME_VALID"); "" for other codes.
std::string ApiStatusCaption(std::string_view Prefix, int Status);

// 0xFF less the low byte of the sum of FrameData.
unsigned char ApiChecksum(std::string_view FrameData);

// Builds one frame from its API identifier on. Hex parts are converted as
// they are added (a pair that is not hexadecimal raises
// kovel::EConvertError); Frame() is "" when the frame data grew past 252
// bytes, which the builders answer with kApiLibParamError.
class TApiFrameBuilder {
 public:
  explicit TApiFrameBuilder(unsigned char ApiId);
  TApiFrameBuilder& Byte(unsigned char B);
  TApiFrameBuilder& Text(std::string_view Chars);  // bytes as they are (AT letters)
  TApiFrameBuilder& Hex(std::string_view HexText);
  bool TooBig() const { return FData.size() > kApiFrameDataMax; }
  // The whole frame, start delimiter to checksum; "" when too big.
  std::string Frame() const;

 private:
  std::string FData;
};

// The two AT command frames every module kind shares. Frame gets the whole
// frame and the result is 0, or kApiLibParamError for arguments refused
// (letters not 2 characters, addresses not 16 / 4 digits, an odd parameter,
// a frame past 256 bytes); a pair that is not hexadecimal raises
// kovel::EConvertError.
//   0x08 AT command: frame id, letters, parameter
//   0x17 remote AT command: frame id, 64-bit address, 16-bit address,
//        command options, letters, parameter
int BuildATCommandFrame(unsigned char FrameID, std::string_view ATCmd, std::string_view ParamHex, std::string& Frame);
int BuildRemoteATCommandFrame(unsigned char FrameID, std::string_view DestAddr64Hex, std::string_view DestAddr16Hex,
                              std::string_view ATCmd, unsigned char CmdOption, std::string_view ParamHex,
                              std::string& Frame);

// The receive state machine. Bytes go in as they were read (reads start
// anywhere in the stream); complete frames with a good checksum come out.
// The buffer holds one frame at most and is never allocated: a chunk is
// taken in as far as it fits, the frames in it are handled, and the rest of
// the chunk follows.
//
// Resynchronisation: bytes before a start delimiter, a length field of 0 or
// above 252, and a frame whose checksum fails are dropped up to the next
// start delimiter anywhere in what is buffered; every such drop is reported
// once (a run of bytes outside any frame counts as one drop, until a frame
// or a new exchange, see NewExchange).
class TApiFrameReceiver {
 public:
  struct TSink {
    std::function<void(std::string_view Frame)> OnFrame;
    // kApiFrameReadError or kApiFrameChecksumError.
    std::function<void(int Status)> OnError;
  };

  void Feed(std::string_view Bytes, const TSink& Sink);
  // Drops everything buffered.
  void Reset();
  // A command is about to be written: bytes outside any frame that come
  // from now on are reported again, so the answer they precede fails the
  // command, even inside a run of them or after a bad checksum.
  void NewExchange() { FSkipping = false; }
  std::size_t Buffered() const { return FLen; }

 private:
  void Drain(const TSink& Sink);
  void Drop(std::size_t Count);

  std::array<unsigned char, kApiFrameMax> FBuf{};
  std::size_t FLen = 0;
  bool FSkipping = false;  // inside a run of bytes outside any frame
};

// The command side of one exchange: its status, the answer frame and the
// data frames of a multi-frame answer (node discovery), whole frames each.
struct TApiAnswer {
  int Status = kApiFrameDataEmpty;
  std::string Frame;
  std::vector<std::string> MultiFrames;
};

// Writes Answer to the log the way a frame dump is asked for: the frame's
// length, rows of 8 bytes in hex and as characters, then every data frame
// of a multi-frame answer; PauseMs after every line.
void DumpApiAnswer(const TApiAnswer& Answer, const std::function<void(const std::string&)>& Log, int PauseMs = 10);

// The rows of a frame shown in the event frame log: "<Prefix>[%2.2X]-[%2.2X]"
// and the bytes in hex, 8 to a row.
std::vector<std::string> ApiFrameRows(std::string_view Frame, std::string_view Prefix);

// The event frame log of an event thread ("TXBeeEventThread"): its API
// type, its size, then its rows, each followed by a pause of 10 ms.
void LogEventFrame(std::string_view Frame, const std::string& Thread, const std::function<void(const std::string&)>& Log);

}  // namespace castra::devices
