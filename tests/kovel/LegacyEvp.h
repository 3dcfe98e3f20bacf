// CBC encryption through libcrypto's EVP interface in a library context of
// its own with the legacy provider (RC2 and Blowfish live there), as an
// independent reference for our own chaining and padding. nullopt when the
// provider or the cipher is not available.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace testsupport {

// name: "RC2-CBC" or "BF-CBC"; rc2Bits: effective RC2 key bits (0: unused).
inline std::optional<std::string> EvpCbcEncrypt(const char* name, std::string_view key,
                                                int rc2Bits, std::string_view iv,
                                                std::string_view data) {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  if (!ctx) return std::nullopt;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, name, nullptr);
  if (!cipher) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::optional<std::string> result;
  std::string out(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  bool ok = EVP_EncryptInit_ex2(c, cipher, nullptr, nullptr, nullptr) &&
            EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(key.size())) &&
            (rc2Bits == 0 || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr)) &&
            EVP_EncryptInit_ex2(c, nullptr, k, v, nullptr) &&
            EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n1,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) &&
            EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  if (ok) {
    out.resize(static_cast<std::size_t>(n1 + n2));
    result = std::move(out);
  }
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  return result;
}

}  // namespace testsupport
