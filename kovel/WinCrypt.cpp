// The RC2 primitives come from libcrypto; key derivation, chaining and
// padding are ours, matching the provider byte for byte.
#include "kovel/WinCrypt.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/rc2.h>

namespace kovel {

namespace {

constexpr std::size_t kBlock = 8;

// The provider's default RC2 session key: a 40-bit key (the first 5 bytes
// of the MD5 value) and an 11-byte zero salt, 40 effective bits.
void DeriveKey(std::string_view passphrase, RC2_KEY& key) {
  unsigned char md[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), md);
  unsigned char material[16] = {0};
  std::memcpy(material, md, 5);
  RC2_set_key(&key, sizeof material, material, 40);
  OPENSSL_cleanse(md, sizeof md);
  OPENSSL_cleanse(material, sizeof material);
}

// The key of the last passphrase this thread used. Every message of the
// transport is under the same passphrase, so its key is made once per
// thread rather than once per message; it is wiped when the thread ends.
struct KeyCache {
  std::string passphrase;
  RC2_KEY key;
  bool valid = false;
  ~KeyCache() {
    OPENSSL_cleanse(&key, sizeof key);
    if (!passphrase.empty()) OPENSSL_cleanse(passphrase.data(), passphrase.size());
  }
};

class DerivedKey {
 public:
  explicit DerivedKey(std::string_view passphrase) {
    thread_local KeyCache cache;
    if (!cache.valid || cache.passphrase != passphrase) {
      if (!cache.passphrase.empty())
        OPENSSL_cleanse(cache.passphrase.data(), cache.passphrase.size());
      cache.valid = false;
      cache.passphrase.assign(passphrase);
      DeriveKey(passphrase, cache.key);
      cache.valid = true;
    }
    key_ = &cache.key;
  }
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;

  void Encrypt(const unsigned char* in, unsigned char* out) {
    RC2_ecb_encrypt(in, out, key_, RC2_ENCRYPT);
  }
  void Decrypt(const unsigned char* in, unsigned char* out) {
    RC2_ecb_encrypt(in, out, key_, RC2_DECRYPT);
  }

 private:
  RC2_KEY* key_;
};

}  // namespace

bool TWinCrypt::Fail(const char* step, std::uint32_t code) {
  FErrorCode = code;
  FErrorStr = step;
  return false;
}

bool TWinCrypt::Encrypt(std::string_view in, std::string_view passphrase, std::string& out) {
  FErrorCode = 0;
  FErrorStr.clear();
  if (FBufSize <= 0) return false;
  const std::size_t start = out.size();
  try {
    DerivedKey key(passphrase);
    const std::size_t whole = in.size() / kBlock;
    const std::size_t rest = in.size() % kBlock;
    out.resize(start + (whole + 1) * kBlock);
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    unsigned char chain[kBlock] = {0};
    unsigned char block[kBlock];
    // One CBC stream over the whole input, one pad at its end.
    for (std::size_t i = 0; i <= whole; i++) {
      if (i < whole) {
        std::memcpy(block, src + i * kBlock, kBlock);
      } else {
        std::memcpy(block, src + i * kBlock, rest);
        std::memset(block + rest, static_cast<int>(kBlock - rest), kBlock - rest);
      }
      for (std::size_t k = 0; k < kBlock; k++) block[k] ^= chain[k];
      key.Encrypt(block, chain);
      std::memcpy(dst + i * kBlock, chain, kBlock);
    }
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return Fail("CryptEncrypt", kWinCryptFail);
  }
  return true;
}

bool TWinCrypt::Decrypt(std::string_view in, std::string_view passphrase, std::string& out) {
  FErrorCode = 0;
  FErrorStr.clear();
  if (FBufSize <= 0) return false;
  if (in.empty()) return Fail("CryptDecrypt", kWinCryptBadData);
  if (in.size() % kBlock != 0) return Fail("CryptDecrypt", kWinCryptBadLen);
  const std::size_t start = out.size();
  try {
    DerivedKey key(passphrase);
    out.resize(start + in.size());
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    unsigned char chain[kBlock] = {0};
    for (std::size_t i = 0; i < in.size(); i += kBlock) {
      key.Decrypt(src + i, dst + i);
      for (std::size_t k = 0; k < kBlock; k++) dst[i + k] ^= chain[k];
      std::memcpy(chain, src + i, kBlock);
    }
    // The pad: 1 to 8 bytes, each holding the pad count.
    const unsigned char* last = dst + in.size() - kBlock;
    const std::size_t pad = last[kBlock - 1];
    bool ok = pad >= 1 && pad <= kBlock;
    for (std::size_t k = kBlock - pad; ok && k < kBlock; k++) ok = last[k] == pad;
    if (!ok) {
      OPENSSL_cleanse(out.data() + start, in.size());
      out.resize(start);
      return Fail("CryptDecrypt", kWinCryptBadData);
    }
    out.resize(start + in.size() - pad);
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return Fail("CryptDecrypt", kWinCryptFail);
  }
  return true;
}

}  // namespace kovel
