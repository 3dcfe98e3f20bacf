// TCryptCBC: cipher-block chaining. Each ciphertext block is the
// encryption of its plaintext block xor the previous ciphertext block, the
// initial vector standing before the first.
#pragma once

#include "kovel/Crypt.h"

namespace kovel {

class TCryptCBC : public TCrypt {
 public:
  using TCrypt::TCrypt;

 protected:
  void EncodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) override;
  void DecodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) override;
};

}  // namespace kovel
