/*
 * Chains blocks through Vector, which holds the latest ciphertext block once a call is done, so
 * blocks must be passed in order.
 */
#include "kovel/CryptCBC.h"

#include <cstring>

namespace kovel {

void TCryptCBC::EncodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) {
  const std::size_t n = Block();
  XorArray(Vector.data(), Src, n);
  Cipher->Encode(Vector.data(), Vector.data());
  std::memcpy(Dst, Vector.data(), n);
}

void TCryptCBC::DecodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) {
  const std::size_t n = Block();
  std::memcpy(TempBlock.data(), Src, n);  // Src may be Dst
  Cipher->Decode(TempBlock.data(), Dst);
  // Vector still holds the previous ciphertext here and may be replaced only after this xor.
  XorArray(Dst, Vector.data(), n);
  std::memcpy(Vector.data(), TempBlock.data(), n);
}

}  // namespace kovel
