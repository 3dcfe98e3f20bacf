// TCrypt: a block-mode driver over a TCipher. It encrypts a whole buffer
// from its initial vector, pads the last block by one of five padding
// modes, and on decoding strips that padding again. The chaining itself is
// left to subclasses (TCryptCBC in CryptCBC.h).
//
// Errors: a bad pad found on decoding raises ECryptError ("Crypt Error");
// a size the mode cannot take (pmNone with a partial block, a ciphertext
// that is not whole blocks) raises std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kovel/Cipher.h"

namespace kovel {

// How the last block is filled. The values are stored as one byte.
enum TPaddingMode : std::uint8_t {
  pmStandard = 0,      // every pad byte holds the pad count (1..block size)
  pmOneAndZeroes = 1,  // one byte 0x80, then zero bytes
  pmNull = 2,          // zero bytes
  pmSpace = 3,         // blanks (0x20)
  pmNone = 4,          // no padding: whole blocks only
};

// A pad that cannot be undone.
class ECryptError : public std::runtime_error {
 public:
  ECryptError() : std::runtime_error("Crypt Error") {}
};

// A[i] ^= B[i] for i in [0, Count).
void XorArray(std::uint8_t* A, const std::uint8_t* B, std::size_t Count);

class TCrypt {
 public:
  // The driver owns its cipher and keys it with Key. The first
  // min(block size, IVSize) bytes of IV become the initial vector, the rest
  // of it stays zero.
  TCrypt(const std::uint8_t* Key, std::size_t KeySize, std::unique_ptr<TCipher> Cipher,
         const std::uint8_t* IV, std::size_t IVSize, TPaddingMode PM);
  // The same with the key and IV given as byte strings.
  TCrypt(std::string_view Key, std::unique_ptr<TCipher> Cipher, std::string_view IV,
         TPaddingMode PM);
  virtual ~TCrypt();

  TCrypt(const TCrypt&) = delete;
  TCrypt& operator=(const TCrypt&) = delete;

  // Bytes that Encode writes for InputSize bytes: InputSize for pmNone,
  // else the next whole number of blocks above InputSize (always at least
  // one byte more, at most one block more).
  std::size_t OutputSize(std::size_t InputSize) const;

  // Encrypts Size bytes of Src into Dst (OutputSize(Size) bytes) from the
  // initial vector, padded; returns OutputSize(Size).
  std::size_t Encode(const std::uint8_t* Src, std::uint8_t* Dst, std::size_t Size);
  // Decrypts Size bytes (whole blocks, Dst holding Size bytes) from the
  // initial vector; returns the plaintext length without the padding.
  // With any mode but pmNone an empty input has no pad to read and raises
  // ECryptError, as does a pmStandard pad count of 0 or above the block size.
  std::size_t Decode(const std::uint8_t* Src, std::uint8_t* Dst, std::size_t Size);

  // Encode: fills the block at Data after its Size bytes of data and returns
  // the pad length. Decode (Size = block size): returns the number of bytes
  // to drop from the end of the block at Data.
  virtual std::size_t Padding(std::uint8_t* Data, std::size_t Size, bool Encode);

 protected:
  virtual void EncodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) = 0;
  virtual void DecodeBlock(const std::uint8_t* Src, std::uint8_t* Dst) = 0;
  virtual void StartEncode();  // Vector := InitialVector
  virtual void StartDecode();  // Vector := InitialVector

  std::size_t Block() const { return InitialVector.size(); }

  TPaddingMode PaddingMode;
  std::unique_ptr<TCipher> Cipher;
  std::vector<std::uint8_t> InitialVector;
  std::vector<std::uint8_t> Vector;     // the running chaining value
  std::vector<std::uint8_t> TempBlock;  // scratch block
  std::uint32_t BufferSize = 8192;      // kept for callers that read it
};

}  // namespace kovel
