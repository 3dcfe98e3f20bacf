/*
 * Turns raw device bytes into UTF-8 text and compares names by ASCII letters. Both line functions
 * first cut at the first NUL; with no NUL, find gives npos and the whole input stays.
 */
#include "Castra/devices/DeviceText.h"

#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra::devices {

std::string LineText(std::string_view Bytes) {
  Bytes = Bytes.substr(0, Bytes.find('\0'));
  std::string out;
  out.reserve(Bytes.size());
  for (size_t i = 0; i < Bytes.size();) {
    char32_t c;
    size_t len = platform::Utf8CharAt(Bytes, i, c);
    if (len == 0) {
      // One mark stands for the whole bad run: 41 FF 80 80 42 gives A, one U+FFFD, B.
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
  // UTF-8 is tested first, so pure ASCII lines never reach the CP932 conversion.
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
