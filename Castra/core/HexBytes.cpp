/*
 * Converts bytes to hex text and back; HexToBytes only sizes the result and leaves checking and
 * writing to SerialHexToBuff.
 */
#include "Castra/core/HexBytes.h"

#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace castra {

using kovel::HexDigitValue;

std::string HexForm(std::string_view Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (unsigned char c : Bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::size_t SerialHexToBuff(unsigned char* Buffer, std::size_t BufferHigh, std::size_t StartPos,
                            std::string_view HexStr) {
  const std::size_t pairs = HexStr.size() / 2;
  // From StartPos on there is room for BufferHigh - StartPos + 1 bytes: with 7 and 6, two pairs
  // fit and three raise. StartPos is tested first because the unsigned subtraction would wrap.
  if (pairs > 0 && (StartPos > BufferHigh || pairs > BufferHigh - StartPos + 1)) {
    throw kovel::EConvertError("hex data too long");
  }
  // Every pair is checked before the first byte is written.
  for (std::size_t i = 0; i < pairs; i++) {
    if (HexDigitValue(HexStr[2 * i]) < 0 || HexDigitValue(HexStr[2 * i + 1]) < 0) {
      throw kovel::EConvertError(kovel::NotIntegerText("$" + std::string(HexStr.substr(2 * i, 2))));
    }
  }
  std::size_t at = StartPos;
  for (std::size_t i = 0; i < pairs; i++) {
    Buffer[at++] =
        static_cast<unsigned char>(HexDigitValue(HexStr[2 * i]) * 16 + HexDigitValue(HexStr[2 * i + 1]));
  }
  return at;
}

std::string HexToBytes(std::string_view HexStr) {
  std::string out(HexStr.size() / 2, '\0');
  // An empty or one-digit text has no pairs; size() - 1 would wrap for it, so the call is skipped.
  if (!out.empty()) {
    SerialHexToBuff(reinterpret_cast<unsigned char*>(out.data()), out.size() - 1, 0, HexStr);
  }
  return out;
}

}  // namespace castra
