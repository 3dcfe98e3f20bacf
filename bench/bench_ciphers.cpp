// Throughput of the two transport encryptions, each beside libcrypto doing
// the same cipher, mode and padding on the same bytes, so our framing
// (key derivation per message, our own chaining and padding, buffer
// handling) shows as a ratio. libcrypto's EVP RC2 and Blowfish live in the
// legacy provider; where it cannot be loaded the low-level CBC functions
// stand in.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>

#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>

#include <cstring>
#include <string>

#include "kovel/TransportCipher.h"

namespace {

// Builds n bytes of a fixed pattern, so each run works on the same input. As 131 is odd, the low
// byte takes all 256 values before it repeats: i = 0, 1, 2 give 7, 138 and 13 (269 & 0xff).
std::string Message(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// Builds the context once, on first use, and remembers a failure as null, so later calls do not
// try again. The default provider is loaded by name as well, because loading one explicitly stops
// libcrypto from falling back to it on its own. A private context leaves the process-wide one as
// it was.
OSSL_LIB_CTX* LegacyContext() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return ctx;
}

// The reference: one EVP CBC encryption (or decryption) of a whole message,
// key schedule included, as our transport does per message.
struct EvpCbc {
  // Stays null when the legacy context or the fetch fails; Reference tests it to choose between
  // Run and LowLevelCbc.
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string key, iv;
  // Effective key bits for RC2, a separate setting from the key's length in bytes; 0 means the
  // cipher is not RC2 and Run skips the control call.
  int rc2Bits;

  EvpCbc(const char* name, std::string k, std::string v, int bits)
      : key(std::move(k)), iv(std::move(v)), rc2Bits(bits) {
    if (LegacyContext()) cipher = EVP_CIPHER_fetch(LegacyContext(), name, nullptr);
  }
  ~EvpCbc() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }

  bool Run(bool enc, const std::string& in, std::string& out) {
    // Leaves room for the padding block that the final call can add; the size is cut to the bytes
    // really written at the end.
    out.resize(in.size() + 16);
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    // The order matters: the first init only selects cipher and direction, so that key length and
    // RC2 bits are set before the second init runs the key schedule with them. The chain stops at
    // the first call that fails. Encrypting 1024 bytes gives n1 = 1024 and n2 = 8, thus 1032
    // bytes.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc ? 1 : 0, nullptr) &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) &&
              (rc2Bits == 0 || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr)) &&
              EVP_CipherInit_ex2(ctx, nullptr, k, v, enc ? 1 : 0, nullptr) &&
              EVP_CipherUpdate(ctx, o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size())) &&
              EVP_CipherFinal_ex(ctx, o + n1, &n2);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return ok;
  }
};

// Low-level stand-ins with PKCS#5 padding, used when EVP has no cipher.
void LowLevelCbc(bool rc2, bool enc, const EvpCbc& p, const std::string& in, std::string& out) {
  std::string buf = in;
  // PKCS#5 pads with 1 to 8 bytes, each holding the count: 1021 bytes get three 3s, and 1024
  // bytes, already whole blocks, get eight 8s.
  if (enc) buf.append(8 - in.size() % 8, static_cast<char>(8 - in.size() % 8));
  out.resize(buf.size());
  unsigned char iv[8];
  // A copy, since the CBC functions overwrite the IV they are given while chaining; p must keep
  // its own for the next call.
  std::memcpy(iv, p.iv.data(), 8);
  const auto* src = reinterpret_cast<const unsigned char*>(buf.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (rc2) {
    RC2_KEY k;
    RC2_set_key(&k, static_cast<int>(p.key.size()),
                reinterpret_cast<const unsigned char*>(p.key.data()), p.rc2Bits);
    RC2_cbc_encrypt(src, dst, static_cast<long>(buf.size()), &k, iv, enc ? RC2_ENCRYPT : RC2_DECRYPT);
  } else {
    BF_KEY k;
    BF_set_key(&k, static_cast<int>(p.key.size()),
               reinterpret_cast<const unsigned char*>(p.key.data()));
    BF_cbc_encrypt(src, dst, static_cast<long>(buf.size()), &k, iv, enc ? BF_ENCRYPT : BF_DECRYPT);
  }
  if (!enc && !out.empty()) out.resize(out.size() - static_cast<unsigned char>(out.back()));
}

// The first 5 MD5 bytes of the passphrase (40 bits) followed by 11 zero bytes, 16 in all. The
// explicit lengths keep zero bytes from ending the string early.
std::string RC2Key() {
  const std::string pass = kovel::GetTransportSecrets().rc2Passphrase;
  unsigned char md[16];
  MD5(reinterpret_cast<const unsigned char*>(pass.data()), pass.size(), md);
  return std::string(reinterpret_cast<char*>(md), 5) + std::string(11, '\0');
}

// Built on the first call and shared by both RC2 reference benchmarks, so the MD5 derivation stays
// out of their timing, while the key schedule is inside it.
EvpCbc& RC2Ref() {
  static EvpCbc ref("RC2-CBC", RC2Key(), std::string(8, '\0'), 40);
  return ref;
}

EvpCbc& BFRef() {
  const auto s = kovel::GetTransportSecrets();
  // Only the first call's secrets reach the static object. The IV has to hold at least 8 bytes, as
  // LowLevelCbc copies that many.
  static EvpCbc ref("BF-CBC", s.blowfishKey, s.blowfishIV, 0);
  return ref;
}

void Reference(benchmark::State& state, bool rc2, bool enc) {
  EvpCbc& ref = rc2 ? RC2Ref() : BFRef();
  const std::string plain = Message(static_cast<std::size_t>(state.range(0)));
  std::string in = plain, out;
  // Decryption starts from ciphertext the transport made, so the check after the loop also proves
  // that both sides agree on key, IV and padding.
  if (!enc) {
    in.clear();
    rc2 ? kovel::RC2TransportEncrypt(plain, in) : kovel::BlowFishEncryptStreamRaw(plain, in);
  }
  state.SetLabel(ref.cipher ? "EVP" : "low-level");
  for (auto _ : state) {
    if (ref.cipher) ref.Run(enc, in, out);
    else LowLevelCbc(rc2, enc, ref, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Compared once after the loop, outside the timing, on what the last iteration left in out.
  if (!enc && out != plain) state.SkipWithError("reference disagrees with the transport");
  // Counts plaintext bytes in both directions, so padding does not enter the rate and it compares
  // directly with Transport's.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Fn is the function timed; Enc only prepares the ciphertext, before the timing starts, when enc
// is false. The encrypt benchmarks pass the same function twice because the template needs both.
template <bool (*Fn)(std::string_view, std::string&), bool (*Enc)(std::string_view, std::string&)>
void Transport(benchmark::State& state, bool enc) {
  const std::string plain = Message(static_cast<std::size_t>(state.range(0)));
  std::string in = plain, out;
  if (!enc) {
    in.clear();
    Enc(plain, in);
  }
  for (auto _ : state) {
    out.clear();
    if (!Fn(in, out)) state.SkipWithError("transport failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RC2Transport_Encrypt(benchmark::State& s) {
  Transport<kovel::RC2TransportEncrypt, kovel::RC2TransportEncrypt>(s, true);
}
void BM_RC2Transport_Decrypt(benchmark::State& s) {
  Transport<kovel::RC2TransportDecrypt, kovel::RC2TransportEncrypt>(s, false);
}
void BM_RC2Reference_Encrypt(benchmark::State& s) { Reference(s, true, true); }
void BM_RC2Reference_Decrypt(benchmark::State& s) { Reference(s, true, false); }
void BM_BlowFishTransport_Encrypt(benchmark::State& s) {
  Transport<kovel::BlowFishEncryptStreamRaw, kovel::BlowFishEncryptStreamRaw>(s, true);
}
void BM_BlowFishTransport_Decrypt(benchmark::State& s) {
  Transport<kovel::BlowFishDecryptStreamRaw, kovel::BlowFishEncryptStreamRaw>(s, false);
}
void BM_BlowFishReference_Encrypt(benchmark::State& s) { Reference(s, false, true); }
void BM_BlowFishReference_Decrypt(benchmark::State& s) { Reference(s, false, false); }

}  // namespace

// The short message lets the fixed cost per message show (key setup, padding); at 1 MiB the
// cipher's own speed dominates.
#define SIZES ->Arg(1024)->Arg(1 << 20)
BENCHMARK(BM_RC2Transport_Encrypt) SIZES;
BENCHMARK(BM_RC2Reference_Encrypt) SIZES;
BENCHMARK(BM_RC2Transport_Decrypt) SIZES;
BENCHMARK(BM_RC2Reference_Decrypt) SIZES;
BENCHMARK(BM_BlowFishTransport_Encrypt) SIZES;
BENCHMARK(BM_BlowFishReference_Encrypt) SIZES;
BENCHMARK(BM_BlowFishTransport_Decrypt) SIZES;
BENCHMARK(BM_BlowFishReference_Decrypt) SIZES;

BENCHMARK_MAIN();
