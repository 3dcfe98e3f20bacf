/*
 * Carries one block through a cipher in three steps, the first reading Src and the others working
 * in place in Dst, which holds intermediate values until the last step ends.
 */
#include "kovel/Cipher.h"

#include <cstring>

namespace kovel {

void TCipher::ValueToStream(const std::uint8_t* Src, std::uint8_t* Dst) {
  // memmove, because Encode and Decode call this with Src equal to Dst.
  std::memmove(Dst, Src, static_cast<std::size_t>(BlockSize()));
}

void TCipher::StreamToValue(const std::uint8_t* Src, std::uint8_t* Dst) {
  std::memmove(Dst, Src, static_cast<std::size_t>(BlockSize()));
}

void TCipher::Encode(const std::uint8_t* Src, std::uint8_t* Dst) {
  StreamToValue(Src, Dst);
  EncodeValue(Dst, Dst);
  ValueToStream(Dst, Dst);
}

void TCipher::Decode(const std::uint8_t* Src, std::uint8_t* Dst) {
  StreamToValue(Src, Dst);
  DecodeValue(Dst, Dst);
  ValueToStream(Dst, Dst);
}

}  // namespace kovel
