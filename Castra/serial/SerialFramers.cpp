#include "Castra/serial/SerialFramers.h"

namespace castra::devices {

namespace {

bool IsDelimiter(char c) { return c == '\0' || c == '\n' || c == '\r'; }

}  // namespace

void TLineFramer::Feed(std::string_view Data, const TFrameEmit& Emit, const TFrameLog& Log) {
  size_t at = 0;
  while (at < Data.size()) {
    // The next delimiter in what is left of the chunk.
    size_t end = at;
    while (end < Data.size() && !IsDelimiter(Data[end])) end++;
    std::string_view piece = Data.substr(at, end - at);
    if (!FDropping) {
      if (FBuffer.size() + piece.size() > FMaxLine) {
        Log(FOpName + ":*ERROR* line longer than " + std::to_string(FMaxLine) +
            " bytes, dropped up to its end");
        FBuffer.clear();
        FDropping = true;
      } else {
        FBuffer.append(piece);
      }
    }
    if (end == Data.size()) return;  // the line goes on in the next chunk
    const char delimiter = Data[end];
    at = end + 1;
    FPrevDelimiter = FCurrDelimiter;
    FCurrDelimiter = delimiter;
    if (FDropping) {
      FDropping = false;
      continue;
    }
    std::string line;
    line.swap(FBuffer);
    if (line.empty() && delimiter == '\n' && FPrevDelimiter == '\r') continue;
    Emit(line);
  }
}

void TLineFramer::Reset() {
  FBuffer.clear();
  FCurrDelimiter = FPrevDelimiter = 0;
  FDropping = false;
}

int TFirmataFramer::MessageLength(unsigned char First) {
  if ((First >= 0x90 && First <= 0x9F) || (First >= 0xE0 && First <= 0xEF) || First == 0xF4 ||
      First == 0xF9) {
    return 3;
  }
  if (First >= 0xC0 && First <= 0xDF) return 2;
  if (First == 0xFF) return 1;
  if (First == 0xF0) return -1;
  return 0;
}

void TFirmataFramer::Feed(std::string_view Data, const TFrameEmit& Emit, const TFrameLog& Log) {
  FBuffer.append(Data);
  size_t at = 0;
  // Skips to the next byte after From that starts a message.
  auto resync = [&](size_t From) {
    size_t i = From;
    while (i < FBuffer.size() && MessageLength(static_cast<unsigned char>(FBuffer[i])) == 0) i++;
    at = i;
  };
  while (at < FBuffer.size()) {
    const int len = MessageLength(static_cast<unsigned char>(FBuffer[at]));
    if (len == 0) {
      if (!FSkipping) {
        Log("OnRx_FIRMATA:*ERROR* frame data corrupted, initializing frame buffers..");
        FSkipping = true;
      }
      resync(at + 1);
      continue;
    }
    FSkipping = false;
    const size_t held = FBuffer.size() - at;
    if (len > 0) {
      if (held < static_cast<size_t>(len)) break;
      Emit(std::string_view(FBuffer).substr(at, len));
      at += len;
      continue;
    }
    // SysEx: up to the first 0xF7 within the data limit.
    const size_t limit = kMaxSysExData + 2;  // F0, the data, F7
    size_t end = 0;
    for (size_t i = 1; i < held && i < limit; i++) {
      if (static_cast<unsigned char>(FBuffer[at + i]) == 0xF7) {
        end = i;
        break;
      }
    }
    if (end > 0) {
      Emit(std::string_view(FBuffer).substr(at, end + 1));
      at += end + 1;
      continue;
    }
    if (held >= limit) {
      Log("OnRx_FIRMATA:*ERROR* too many sysex frame data, initializing frame buffers..");
      FSkipping = true;  // the rest of the over-long SysEx is skipped quietly
      resync(at + 1);
      continue;
    }
    break;  // the SysEx goes on in the next chunk
  }
  FBuffer.erase(0, at);
}

void TFirmataFramer::Reset() {
  FBuffer.clear();
  FSkipping = false;
}

}  // namespace castra::devices
