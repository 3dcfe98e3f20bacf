/*
 * Runs a block cipher over a whole buffer: Encode and Decode reset the chaining value, then pass
 * the blocks in order to the subclass's EncodeBlock or DecodeBlock. Padding serves both
 * directions, filling the last block before it is encoded and measuring the pad after it is
 * decoded. The chaining value lives in the object, so two calls on one object must not overlap in
 * time.
 */
#include "kovel/Crypt.h"

#include <algorithm>
#include <cstring>

namespace kovel {

void XorArray(std::uint8_t* A, const std::uint8_t* B, std::size_t Count) {
  for (std::size_t i = 0; i < Count; i++) A[i] ^= B[i];
}

TCrypt::TCrypt(const std::uint8_t* Key, std::size_t KeySize, std::unique_ptr<TCipher> Cipher_,
               const std::uint8_t* IV, std::size_t IVSize, TPaddingMode PM)
    : PaddingMode(PM), Cipher(std::move(Cipher_)) {
  if (!Cipher) throw std::invalid_argument("TCrypt: no cipher");
  const int bs = Cipher->BlockSize();
  if (bs <= 0) throw std::invalid_argument("TCrypt: bad block size");
  if (PM > pmNone) throw std::invalid_argument("TCrypt: bad padding mode");
  Cipher->Initialize(Key, KeySize);
  // Block() returns this vector's length, so all later block arithmetic depends on this
  // assignment.
  InitialVector.assign(static_cast<std::size_t>(bs), 0);
  Vector.assign(InitialVector.size(), 0);
  TempBlock.assign(InitialVector.size(), 0);
  if (IV != nullptr)
    std::memcpy(InitialVector.data(), IV, std::min(InitialVector.size(), IVSize));
}

TCrypt::TCrypt(std::string_view Key, std::unique_ptr<TCipher> Cipher_, std::string_view IV,
               TPaddingMode PM)
    : TCrypt(reinterpret_cast<const std::uint8_t*>(Key.data()), Key.size(), std::move(Cipher_),
             reinterpret_cast<const std::uint8_t*>(IV.data()), IV.size(), PM) {}

TCrypt::~TCrypt() = default;

void TCrypt::StartEncode() { Vector = InitialVector; }

void TCrypt::StartDecode() { Vector = InitialVector; }

std::size_t TCrypt::OutputSize(std::size_t InputSize) const {
  if (PaddingMode == pmNone) return InputSize;
  const std::size_t bs = Block();
  // With 8-byte blocks, 13 bytes give 8 * (21 / 8) = 16 and 16 bytes give 8 * (24 / 8) = 24: whole
  // blocks gain a full block of padding.
  return bs * ((InputSize + bs) / bs);
}

std::size_t TCrypt::Encode(const std::uint8_t* Src, std::uint8_t* Dst, std::size_t Size) {
  const std::size_t bs = Block();
  if (PaddingMode == pmNone && Size % bs != 0)
    throw std::invalid_argument("TCrypt::Encode: size is not a whole number of blocks");
  StartEncode();
  const std::size_t whole = Size / bs;
  for (std::size_t i = 0; i < whole; i++) EncodeBlock(Src + i * bs, Dst + i * bs);
  if (PaddingMode == pmNone) return Size;
  // The tail goes behind the last whole output block, is padded there to a
  // full block and encoded in place.
  const std::size_t rest = Size - whole * bs;
  std::uint8_t* last = Dst + whole * bs;
  // When Size is a whole number of blocks, rest is 0 and the block at last holds padding alone.
  // memmove is needed because both ranges are the same when Src equals Dst.
  if (rest > 0) std::memmove(last, Src + whole * bs, rest);
  Padding(last, rest, true);
  EncodeBlock(last, last);
  return OutputSize(Size);
}

std::size_t TCrypt::Decode(const std::uint8_t* Src, std::uint8_t* Dst, std::size_t Size) {
  const std::size_t bs = Block();
  if (Size % bs != 0)
    throw std::invalid_argument("TCrypt::Decode: size is not a whole number of blocks");
  if (Size == 0) {
    if (PaddingMode == pmNone) return 0;
    throw ECryptError();  // no last block to hold a pad
  }
  StartDecode();
  for (std::size_t i = 0; i < Size / bs; i++) DecodeBlock(Src + i * bs, Dst + i * bs);
  if (PaddingMode == pmNone) return Size;
  // The pad is measured in the decoded output, so it has already been written to Dst and is only
  // left out of the returned length.
  return Size - Padding(Dst + Size - bs, bs, false);
}

// Trailing bytes equal to c in Data[0, n).
static std::size_t TrailingRun(const std::uint8_t* Data, std::size_t n, std::uint8_t c) {
  std::size_t k = 0;
  while (k < n && Data[n - 1 - k] == c) k++;
  return k;
}

std::size_t TCrypt::Padding(std::uint8_t* Data, std::size_t Size, bool Encode) {
  const std::size_t bs = Block();
  if (Encode) {
    if (Size > bs) throw std::invalid_argument("TCrypt::Padding: size above the block size");
    const std::size_t pad = bs - Size;
    switch (PaddingMode) {
      case pmStandard:
        // With 8-byte blocks and 5 data bytes this writes 03 03 03.
        std::memset(Data + Size, static_cast<int>(pad), pad);
        break;
      case pmOneAndZeroes:
        if (pad > 0) {
          Data[Size] = 0x80;
          std::memset(Data + Size + 1, 0, pad - 1);
        }
        break;
      case pmNull:
        std::memset(Data + Size, 0, pad);
        break;
      case pmSpace:
        std::memset(Data + Size, ' ', pad);
        break;
      case pmNone:
        return 0;
    }
    return pad;
  }

  // Decoding: Data is the last decoded block, Size its length.
  if (Size == 0 || Size > bs) throw std::invalid_argument("TCrypt::Padding: bad block length");
  switch (PaddingMode) {
    case pmStandard: {
      const std::size_t count = Data[Size - 1];
      // A count above Size would make Decode's subtraction reach past this block.
      if (count == 0 || count > Size) throw ECryptError();
      return count;
    }
    case pmOneAndZeroes: {
      const std::size_t zeros = TrailingRun(Data, Size, 0);
      // The all-zero test comes first, as the index would otherwise wrap below 0. For 41 42 80 00
      // 00 00 00 00, zeros is 5, Data[2] is 0x80 and 6 bytes are dropped.
      if (zeros == Size || Data[Size - 1 - zeros] != 0x80) throw ECryptError();
      return zeros + 1;
    }
    case pmNull:
      // No marker is required here: a block without trailing zeros gives 0 and raises nothing.
      return TrailingRun(Data, Size, 0);
    case pmSpace:
      return TrailingRun(Data, Size, ' ');
    case pmNone:
      return 0;
  }
  return 0;
}

}  // namespace kovel
