// TCipher: the interface of a block cipher as the block-mode drivers of
// Crypt.h use it. A block is BlockSize() bytes; a cipher may hold a block
// in a form of its own (its "value", e.g. machine words) while it works on
// it. Encode and Decode take block bytes to block bytes and may run in
// place (Src == Dst).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovel {

class TCipher {
 public:
  virtual ~TCipher() = default;

  // Name of the algorithm, e.g. "BlowFish".
  virtual std::string Algorithm() const = 0;
  // Block length in bytes.
  virtual int BlockSize() const = 0;
  // Key schedule. The base keeps no key.
  virtual void Initialize(const std::uint8_t* Key, std::size_t KeyBytes) {}
  // Encrypt or decrypt one block held as a value; Src may equal Dst.
  virtual void EncodeValue(const std::uint8_t* Src, std::uint8_t* Dst) = 0;
  virtual void DecodeValue(const std::uint8_t* Src, std::uint8_t* Dst) = 0;
  // Value to block bytes and back; the base copies BlockSize() bytes.
  virtual void ValueToStream(const std::uint8_t* Src, std::uint8_t* Dst);
  virtual void StreamToValue(const std::uint8_t* Src, std::uint8_t* Dst);

  // One block of bytes through StreamToValue, Encode/DecodeValue and
  // ValueToStream. Dst must hold BlockSize() bytes.
  void Encode(const std::uint8_t* Src, std::uint8_t* Dst);
  void Decode(const std::uint8_t* Src, std::uint8_t* Dst);
};

}  // namespace kovel
