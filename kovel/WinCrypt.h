// TWinCrypt: the RC2 encryption of the protocol under a passphrase, the way
// the Windows base cryptographic provider does it with default settings:
// the key is the first 5 bytes of the passphrase's MD5 hash followed by 11
// zero bytes with 40 effective key bits; CBC with a zero IV; PKCS#5
// padding. n bytes of plaintext give 8 * (n / 8 + 1) bytes of ciphertext.
//
// It never throws. A failure returns false and leaves the output as it
// was, FErrorStr naming the step that failed and FErrorCode holding the
// error code the provider would give for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovel {

// Error codes of TWinCrypt, the provider's values.
inline constexpr std::uint32_t kWinCryptBadLen = 0x80090004;   // not whole blocks
inline constexpr std::uint32_t kWinCryptBadData = 0x80090005;  // bad padding / empty
inline constexpr std::uint32_t kWinCryptFail = 0x80090020;     // internal failure

class TWinCrypt {
 public:
  TWinCrypt() = default;

  // Encrypts in (all of it) under passphrase and appends the ciphertext to
  // out.
  bool Encrypt(std::string_view in, std::string_view passphrase, std::string& out);
  // Decrypts in and appends the plaintext to out. Fails ("CryptDecrypt")
  // on an empty input, a length that is not a multiple of 8 and a wrong
  // padding.
  bool Decrypt(std::string_view in, std::string_view passphrase, std::string& out);

  std::uint32_t FErrorCode = 0;      // code of the last failure, 0 after success
  std::string FErrorStr;             // step that failed last, "" after success
  std::uint32_t FCryptAlg = 0x6602;  // RC2
  std::int32_t FBlockSize = 8;       // the RC2 block
  std::uint32_t FHashAlg = 0x8003;   // MD5
  std::int32_t FBufSize = 1024;      // piece size of the stream form; <= 0 fails every call

 private:
  bool Fail(const char* step, std::uint32_t code);
};

}  // namespace kovel
