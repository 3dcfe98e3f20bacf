// RC2 on single 8-byte blocks (the cipher of the RC2 transport), with the
// key and its effective key length in bits (1..1024) given explicitly.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kovel {

class TRC2Block {
 public:
  // Key: 1 to 128 bytes; otherwise std::invalid_argument.
  TRC2Block(std::string_view Key, int EffectiveBits);
  ~TRC2Block();
  TRC2Block(const TRC2Block&) = delete;
  TRC2Block& operator=(const TRC2Block&) = delete;

  // One block; In may equal Out.
  void Encrypt(const std::uint8_t In[8], std::uint8_t Out[8]) const;
  void Decrypt(const std::uint8_t In[8], std::uint8_t Out[8]) const;

 private:
  struct Schedule;
  std::unique_ptr<Schedule> sched_;
};

}  // namespace kovel
