/*
 * Builds outgoing API frames, cuts the received byte stream into checked frames and turns frames
 * into log text. On the sending side the builder gathers the frame data alone, and Frame() puts
 * delimiter, length and checksum around it. On the receiving side Feed copies bytes into a fixed
 * buffer and Drain hands finished frames to the sink, leaving an unfinished one for the next call.
 * Both sides use the same checksum routine.
 */
#include "Castra/radio/ApiFrame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Castra/devices/DeviceText.h"

namespace castra::devices {

std::string ApiStatusCaption(std::string_view Prefix, int Status) {
  const char* name = nullptr;
  switch (Status) {
    case kApiFrameValid: name = "RECV_FRAME_VALID"; break;
    case kApiFrameDataEmpty: name = "RECV_FRAME_DATA_EMPTY"; break;
    case kApiFrameReadError: name = "RECV_FRAME_READ_ERROR"; break;
    case kApiFrameChecksumError: name = "RECV_FRAME_CHECKSUM_ERROR"; break;
    case kApiFrameTooBig: name = "SEND_FRAME_TOO_BIG"; break;
    case kApiFrameStatusError: name = "RECV_FRAME_STATUS_ERROR"; break;
    case kApiWaitFailed: name = "COM_ERROR_WAIT_FAILED"; break;
    case kApiWaitTimeout: name = "COM_ERROR_WAIT_TIMEOUT"; break;
    case kApiLibFail: name = "LIB_FAIL"; break;
    case kApiLibParamError: name = "LIB_PARAM_ERROR"; break;
    case kApiLibRFDataTooBig: name = "LIB_RFDATA_TOO_BIG"; break;
    default: return "";
  }
  return std::string(Prefix) + name;
}

// Summing as unsigned char keeps bytes above 0x7F from counting as negative. For 08 01 4E 44 the
// sum is 0x9B, so the checksum is 0x64.
unsigned char ApiChecksum(std::string_view FrameData) {
  unsigned sum = 0;
  for (unsigned char c : FrameData) sum += c;
  return static_cast<unsigned char>(0xFF - (sum & 0xFF));
}

// ------------------------------------------------------------- builder

TApiFrameBuilder::TApiFrameBuilder(unsigned char ApiId) { FData.push_back(static_cast<char>(ApiId)); }

TApiFrameBuilder& TApiFrameBuilder::Byte(unsigned char B) {
  if (!TooBig()) FData.push_back(static_cast<char>(B));
  return *this;
}

TApiFrameBuilder& TApiFrameBuilder::Text(std::string_view Chars) {
  if (!TooBig()) FData.append(Chars);
  return *this;
}

TApiFrameBuilder& TApiFrameBuilder::Hex(std::string_view HexText) {
  // The size is known from the text: one that cannot fit is not converted.
  if (FData.size() + HexText.size() / 2 > kApiFrameDataMax) {
    // One byte past the limit marks the frame as too big for good: later parts are ignored and
    // Frame() gives an empty string.
    FData.resize(kApiFrameDataMax + 1);
    return *this;
  }
  FData += HexToBytes(HexText);
  return *this;
}

// The length counts the frame data only, so 08 01 4E 44 becomes 7E 00 04 08 01 4E 44 64.
std::string TApiFrameBuilder::Frame() const {
  if (TooBig()) return "";
  std::string f;
  f.reserve(FData.size() + 4);
  f.push_back(static_cast<char>(kApiStart));
  f.push_back(static_cast<char>(FData.size() >> 8));
  f.push_back(static_cast<char>(FData.size() & 0xFF));
  f += FData;
  f.push_back(static_cast<char>(ApiChecksum(FData)));
  return f;
}

// The fixed part takes 4 data bytes, which leaves room for 248 parameter bytes, or 496 hex digits.
// Refused arguments leave Frame as it was, while an oversized parameter empties it.
int BuildATCommandFrame(unsigned char FrameID, std::string_view ATCmd, std::string_view Param, std::string& Frame) {
  if (ATCmd.size() != 2 || Param.size() % 2 != 0) return kApiLibParamError;
  TApiFrameBuilder b(0x08);
  b.Byte(FrameID).Text(ATCmd).Hex(Param);
  Frame = b.Frame();
  return Frame.empty() ? kApiLibParamError : 0;
}

int BuildRemoteATCommandFrame(unsigned char FrameID, std::string_view Dest64, std::string_view Dest16,
                              std::string_view ATCmd, unsigned char CmdOption, std::string_view Param,
                              std::string& Frame) {
  if (ATCmd.size() != 2 || Dest64.size() != 16 || Dest16.size() != 4 || Param.size() % 2 != 0) {
    return kApiLibParamError;
  }
  // Here the fixed part is 15 data bytes, so the parameter can have up to 237 bytes.
  TApiFrameBuilder b(0x17);
  b.Byte(FrameID).Hex(Dest64).Hex(Dest16).Byte(CmdOption).Text(ATCmd).Hex(Param);
  Frame = b.Frame();
  return Frame.empty() ? kApiLibParamError : 0;
}

// ------------------------------------------------------------ receiver

void TApiFrameReceiver::Reset() {
  FLen = 0;
  FSkipping = false;
}

void TApiFrameReceiver::Drop(std::size_t Count) {
  if (Count >= FLen) {
    FLen = 0;
    return;
  }
  std::memmove(FBuf.data(), FBuf.data() + Count, FLen - Count);
  FLen -= Count;
}

// Drain leaves less than one whole frame behind, so at least one byte of the buffer is free again
// and the loop moves on, however long the chunk is.
void TApiFrameReceiver::Feed(std::string_view Bytes, const TSink& Sink) {
  while (!Bytes.empty()) {
    const std::size_t n = std::min(Bytes.size(), FBuf.size() - FLen);
    std::memcpy(FBuf.data() + FLen, Bytes.data(), n);
    FLen += n;
    Bytes.remove_prefix(n);
    Drain(Sink);
  }
}

void TApiFrameReceiver::Drain(const TSink& Sink) {
  // Callers start at 1 so that the byte just rejected is not found again; this also drops at least
  // one byte per pass, which lets the loop in Drain end.
  auto skipToNextStart = [this](std::size_t From) {
    std::size_t at = From;
    while (at < FLen && FBuf[at] != kApiStart) at++;
    Drop(at);
  };
  while (FLen > 0) {
    if (FBuf[0] != kApiStart) {
      // The flag outlives the call, so a stray run spread over several reads is still reported
      // once.
      if (!FSkipping) {
        FSkipping = true;
        if (Sink.OnError) Sink.OnError(kApiFrameReadError);
      }
      skipToNextStart(1);
      continue;
    }
    if (FLen < 3) return;
    const std::size_t len = (static_cast<std::size_t>(FBuf[1]) << 8) | FBuf[2];
    // 252 data bytes and 4 framing bytes just fill the buffer. A longer frame could not be
    // completed in it, and waiting for one would stall the receiver.
    if (len == 0 || len > kApiFrameDataMax) {
      // No frame this long (or this short) exists: the delimiter was data.
      if (!FSkipping && Sink.OnError) Sink.OnError(kApiFrameReadError);
      FSkipping = true;
      // For 7E 7E 00 04 the first length reads 0x7E00 and is refused; dropping one byte brings the
      // second 7E, the real delimiter, to the front.
      skipToNextStart(1);
      continue;
    }
    if (FLen < len + 4) return;
    const std::string_view data(reinterpret_cast<const char*>(FBuf.data()) + 3, len);
    if (ApiChecksum(data) != FBuf[len + 3]) {
      if (Sink.OnError) Sink.OnError(kApiFrameChecksumError);
      FSkipping = true;
      // The search resumes right behind the delimiter, not behind the claimed length, because a
      // good frame may begin inside the bad one.
      skipToNextStart(1);
      continue;
    }
    FSkipping = false;
    // The view points into the receive buffer and holds only during the callback, since Drop then
    // moves the bytes. A sink that keeps the frame must copy it.
    if (Sink.OnFrame) Sink.OnFrame(std::string_view(reinterpret_cast<const char*>(FBuf.data()), len + 4));
    Drop(len + 4);
  }
}

// ---------------------------------------------------------------- dumps

std::vector<std::string> ApiFrameRows(std::string_view Frame, std::string_view Prefix) {
  std::vector<std::string> rows;
  char head[32];
  for (std::size_t at = 0; at < Frame.size(); at += 8) {
    // The last index is inclusive: a frame of 10 bytes gives rows [00]-[07] and [08]-[09].
    const std::size_t last = std::min(at + 8, Frame.size()) - 1;
    std::snprintf(head, sizeof head, "[%2.2X]-[%2.2X]", static_cast<unsigned>(at), static_cast<unsigned>(last));
    std::string row = std::string(Prefix) + head;
    for (std::size_t i = at; i <= last; i++) row += " " + HexForm(Frame.substr(i, 1));
    rows.push_back(std::move(row));
  }
  return rows;
}

void LogEventFrame(std::string_view Frame, const std::string& Thread,
                   const std::function<void(const std::string&)>& Log) {
  char line[64];
  std::snprintf(line, sizeof line, ": API Type = 0x%2.2X",
                Frame.size() > 3 ? static_cast<unsigned>(static_cast<unsigned char>(Frame[3])) : 0u);
  Log(Thread + line);
  Log(Thread + ": FrameSize = " + std::to_string(Frame.size()));
  for (const std::string& row : ApiFrameRows(Frame, Thread + ": FrameBuff")) {
    Log(row);
    // The pause blocks the calling thread: a full frame of 256 bytes has 32 rows and takes at
    // least 320 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DumpApiAnswer(const TApiAnswer& Answer, const std::function<void(const std::string&)>& Log, int PauseMs) {
  auto line = [&](const std::string& Text) {
    Log(Text);
    if (PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  };
  auto frame = [&](std::string_view F) {
    line(" length = " + std::to_string(F.size()) + " bytes");
    line("");
    std::vector<std::string> rows = ApiFrameRows(F, " data");
    for (std::size_t r = 0; r < rows.size(); r++) {
      line(rows[r]);
      // 14 blanks match the width of " data[00]-[07]", and each character takes three columns, so
      // it stands under its own byte in the hex row above.
      std::string chars(14, ' ');
      for (std::size_t i = r * 8; i < std::min(F.size(), r * 8 + 8); i++) {
        const unsigned char c = static_cast<unsigned char>(F[i]);
        chars += "  ";
        chars.push_back(c < 32 || c > 126 ? ' ' : static_cast<char>(c));
      }
      line(chars);
    }
  };
  line("-- frame data buffer --");
  frame(Answer.Frame);
  for (std::size_t i = 0; i < Answer.MultiFrames.size(); i++) {
    line("");
    line("--- multi frame data#" + std::to_string(i) + " buffer");
    frame(Answer.MultiFrames[i]);
  }
}

}  // namespace castra::devices
