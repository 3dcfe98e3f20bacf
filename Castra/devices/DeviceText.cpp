#include "Castra/devices/DeviceText.h"

#include <cstdint>

#include "platform/text/Cp932.h"

namespace castra::devices {

namespace {

// The length of the valid UTF-8 sequence at Text[At], 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, or a cut sequence).
size_t Utf8SequenceAt(std::string_view Text, size_t At) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(Text[At + i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (At + len > Text.size()) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

}  // namespace

std::string LineText(std::string_view Bytes) {
  Bytes = Bytes.substr(0, Bytes.find('\0'));
  std::string out;
  out.reserve(Bytes.size());
  for (size_t i = 0; i < Bytes.size();) {
    size_t len = Utf8SequenceAt(Bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Skip the bad lead byte and the continuation bytes that follow it.
      i++;
      while (i < Bytes.size() && (static_cast<unsigned char>(Bytes[i]) & 0xC0) == 0x80) i++;
      continue;
    }
    out.append(Bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string SerialLineText(std::string_view Bytes) {
  Bytes = Bytes.substr(0, Bytes.find('\0'));
  if (platform::IsUtf8(Bytes)) return std::string(Bytes);
  return platform::Cp932ToUtf8(Bytes);
}

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); i++) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace castra::devices
