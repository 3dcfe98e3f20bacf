// TBlowFish: the published Blowfish cipher (64-bit block, 16 rounds) as a
// TCipher. Its value is two 32-bit words in machine order, read from and
// written to the block bytes most significant byte first, left half first,
// so the published test values hold.
#pragma once

#include <memory>

#include "kovel/Cipher.h"

namespace kovel {

class TBlowFish : public TCipher {
 public:
  TBlowFish();
  ~TBlowFish() override;

  std::string Algorithm() const override { return "BlowFish"; }
  int BlockSize() const override { return 8; }
  // Key of 1 or more bytes (only the first 72 take part, as in the
  // published schedule); an empty key raises std::invalid_argument.
  void Initialize(const std::uint8_t* Key, std::size_t KeyBytes) override;
  void EncodeValue(const std::uint8_t* Src, std::uint8_t* Dst) override;
  void DecodeValue(const std::uint8_t* Src, std::uint8_t* Dst) override;
  void ValueToStream(const std::uint8_t* Src, std::uint8_t* Dst) override;
  void StreamToValue(const std::uint8_t* Src, std::uint8_t* Dst) override;

 private:
  struct Schedule;  // the P-array and the four S-boxes
  std::unique_ptr<Schedule> sched_;
};

}  // namespace kovel
