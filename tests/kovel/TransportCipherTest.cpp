// The two transport encryptions: RC2 under the passphrase (TWinCrypt) and
// Blowfish CBC with the transport key, checked against libcrypto's EVP
// ciphers and for clean failure on damaged input.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "kovel/BlowFish.h"
#include "kovel/CryptCBC.h"
#include "kovel/HexBytes.h"
#include "kovel/LegacyEvp.h"
#include "kovel/RC2Block.h"
#include "kovel/TransportCipher.h"
#include "kovel/WinCrypt.h"

using namespace kovel;
using testsupport::EvpCbcEncrypt;
using testsupport::FromHex;
using testsupport::ToHex;
using testsupport::U8;

namespace {

// Checks the RC2 and Blowfish transport encryptions by building each expected ciphertext a second
// way, either from the bare block cipher or from libcrypto's EVP, and comparing the two as hex.
// Pattern supplies repeatable plaintext of any length, and since its step of 131 is odd, all 256
// byte values appear before it repeats. Failure cases start the output as "keep" and require it
// unchanged, because a failed call must not leave partial text behind. Tests that replace the
// transport secrets change settings the transport calls read on their own, so they put the saved
// copy back for the tests that follow.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// The RC2 key the provider derives: 5 bytes of MD5, 11 zero bytes.
std::string DerivedRC2Key(std::string_view passphrase) {
  unsigned char md[16];
  EVP_Digest(passphrase.data(), passphrase.size(), md, nullptr, EVP_md5(), nullptr);
  // Five digest bytes are the 40 secret bits; the zeros only bring the key to 16 bytes, and they
  // matter because RC2 expands the whole key it is given.
  return std::string(reinterpret_cast<char*>(md), 5) + std::string(11, '\0');
}

// Has to equal the configured default passphrase: the RC2Transport test compares a transport call,
// which takes no passphrase, with a TWinCrypt call given this one.
const std::string kPass = "Gk4 ;hN8,wZ3 uE7=jR5 yD1";

TEST(WinCrypt, FirstBlockIsRC2OfPaddedBlockUnderDerivedKey) {
  // An empty input is one pad block of eight 08 bytes, xor a zero IV.
  TWinCrypt wc;
  std::string enc;
  ASSERT_TRUE(wc.Encrypt("", kPass, enc));
  ASSERT_EQ(enc.size(), 8u);
  // RC2 takes its effective key length apart from the key bytes, so 40 is passed beside a 16-byte
  // key; another value would give other ciphertext.
  TRC2Block rc2(DerivedRC2Key(kPass), 40);
  const std::string pad(8, '\x08');
  std::string expect(8, '\0');
  rc2.Encrypt(U8(pad), U8(expect));
  EXPECT_EQ(ToHex(enc), ToHex(expect));
}

TEST(WinCrypt, MatchesEvpRC2Cbc) {
  // The lengths fall just below, on and just above the 8-byte block and 1024 bytes, where an error
  // in splitting or padding the input would show.
  for (std::size_t n : {0, 1, 7, 8, 9, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n);
    auto ref = EvpCbcEncrypt("RC2-CBC", DerivedRC2Key(kPass), 40, std::string(8, '\0'), plain);
    if (!ref) GTEST_SKIP() << "libcrypto legacy provider not available";
    TWinCrypt wc;
    std::string enc;
    ASSERT_TRUE(wc.Encrypt(plain, kPass, enc));
    // A pad is added even to whole blocks: 7 bytes give 8, 8 give 16 and 5000 give 5008.
    EXPECT_EQ(enc.size(), 8 * (n / 8 + 1));
    EXPECT_EQ(ToHex(enc), ToHex(*ref));
    std::string dec;
    ASSERT_TRUE(wc.Decrypt(enc, kPass, dec));
    EXPECT_EQ(dec, plain);
    EXPECT_EQ(wc.FErrorCode, 0u);
    EXPECT_EQ(wc.FErrorStr, "");
  }
}

TEST(WinCrypt, AppendsToOutput) {
  TWinCrypt wc;
  std::string enc = "head";
  ASSERT_TRUE(wc.Encrypt("payload", kPass, enc));
  // "payload" is 7 bytes, so one pad byte fills its single block behind the 4 bytes already there.
  ASSERT_EQ(enc.size(), 4u + 8u);
  std::string dec = "head";
  ASSERT_TRUE(wc.Decrypt(enc.substr(4), kPass, dec));
  EXPECT_EQ(dec, "headpayload");
}

// Damaged ciphertexts. CBC lets us choose the last decrypted block: the
// first 16 bytes of the encryption of a 16-byte text decrypt to that text,
// so the text's second half is what the pad check sees.
TEST(WinCrypt, DamagedInputFailsCleanly) {
  // kept is the number of plaintext bytes left once the pad is removed, or -1 where decryption has
  // to fail with code.
  struct Case { const char* name; std::string cipher; int kept; std::uint32_t code; };
  TWinCrypt wc;
  auto prefix = [&](const std::string& lastBlock) {
    std::string enc;
    // The 8 + 8 bytes of text fill two blocks, so Encrypt adds a third that is all pad; cutting at
    // 16 drops it and leaves lastBlock in the place where the pad is read.
    EXPECT_TRUE(wc.Encrypt("FIRSTBLK" + FromHex(lastBlock), kPass, enc));
    return enc.substr(0, 16);
  };
  std::string good;
  ASSERT_TRUE(wc.Encrypt("some payload text", kPass, good));
  // The 17-byte text encrypts to 24 bytes, so cuts to 7 or 15 and the extra byte making 25 all
  // break the block length. In "inconsistent pad" the last byte asks for three bytes of 03, but
  // the first of the three is 02.
  const Case cases[] = {
      {"empty", "", -1, kWinCryptBadData},
      {"short", good.substr(0, 7), -1, kWinCryptBadLen},
      {"misaligned", good.substr(0, 15), -1, kWinCryptBadLen},
      {"one byte over", good + "x", -1, kWinCryptBadLen},
      {"pad 0", prefix("4142434445464700"), -1, kWinCryptBadData},
      {"pad 9", prefix("4142434445464709"), -1, kWinCryptBadData},
      {"pad ff", prefix("41424344454647ff"), -1, kWinCryptBadData},
      {"inconsistent pad", prefix("4142434445020303"), -1, kWinCryptBadData},
      {"valid pad 3", prefix("4142434445030303"), 13, 0},
      {"valid pad 8", prefix("0808080808080808"), 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "keep";
    const bool ok = wc.Decrypt(c.cipher, kPass, out);
    if (c.kept < 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, "keep");
      EXPECT_EQ(wc.FErrorStr, "CryptDecrypt");
      EXPECT_EQ(wc.FErrorCode, c.code);
    } else {
      EXPECT_TRUE(ok);
      // The 4 bytes of "keep" stay in front: pad 3 leaves 16 - 3 = 13 bytes, giving 17 in all.
      EXPECT_EQ(out.size(), 4u + c.kept);
      // The same wc has just failed the cases before this one, so an empty text shows that a
      // success clears the earlier error.
      EXPECT_EQ(wc.FErrorStr, "");
    }
  }
}

TEST(WinCrypt, WrongPassphraseFailsOrDiffers) {
  for (std::size_t n : {0, 5, 8, 100, 1024}) {
    const std::string plain = Pattern(n);
    TWinCrypt wc;
    std::string enc, dec;
    ASSERT_TRUE(wc.Encrypt(plain, kPass, enc));
    // A wrong key can by chance yield a last block with a valid pad, so success is allowed here as
    // long as the text differs.
    if (wc.Decrypt(enc, "another passphrase", dec))
      EXPECT_NE(dec, plain);
    else
      EXPECT_EQ(wc.FErrorStr, "CryptDecrypt");
  }
}

TEST(RC2Transport, UsesConfiguredPassphrase) {
  const std::string plain = "<Message>hello</Message>";
  std::string viaTransport, viaWinCrypt, dec;
  ASSERT_TRUE(RC2TransportEncrypt(plain, viaTransport));
  TWinCrypt wc;
  ASSERT_TRUE(wc.Encrypt(plain, kPass, viaWinCrypt));
  EXPECT_EQ(viaTransport, viaWinCrypt);  // the default is the protocol's value

  const TransportSecrets saved = GetTransportSecrets();
  TransportSecrets other = saved;
  other.rc2Passphrase = "site passphrase";
  SetTransportSecrets(other);
  std::string changed;
  ASSERT_TRUE(RC2TransportEncrypt(plain, changed));
  ASSERT_TRUE(RC2TransportDecrypt(changed, dec));
  SetTransportSecrets(saved);
  EXPECT_NE(changed, viaTransport);
  EXPECT_EQ(dec, plain);

  std::string out = "keep";
  // The 24-byte message encrypts to 32 bytes; without the first, 31 are left, which is no whole
  // number of blocks, so this fails under any passphrase.
  EXPECT_FALSE(RC2TransportDecrypt(changed.substr(1), out));
  EXPECT_EQ(out, "keep");
}

// Key and IV must equal the configured defaults, since the transport calls compared with them
// below take neither as an argument.
const std::string kBfKey = "Qv7%mK2!pT9x";
const std::string kBfIV = FromHex("7c19d0b4a65e2f83");

TEST(BlowFishTransport, MatchesEvpBlowFishCbc) {
  for (std::size_t n : {0, 1, 13, 16, 1000, 4096}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n);
    auto ref = EvpCbcEncrypt("BF-CBC", kBfKey, 0, kBfIV, plain);
    if (!ref) GTEST_SKIP() << "libcrypto legacy provider not available";
    std::string enc, dec;
    ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, enc));
    EXPECT_EQ(ToHex(enc), ToHex(*ref));
    ASSERT_TRUE(BlowFishDecryptStreamRaw(enc, dec));
    EXPECT_EQ(dec, plain);
  }
}

TEST(BlowFishTransport, LengthsAndPad) {
  struct Case { std::size_t in, out; const char* padBytes; };
  const Case cases[] = {
      {0, 8, "0808080808080808"},
      {13, 16, "030303"},
      {16, 24, "0808080808080808"},  // a whole pad block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string plain = Pattern(c.in);
    std::string enc;
    ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, enc));
    ASSERT_EQ(enc.size(), c.out);
    // With pmNone the decoder leaves the pad in the output, where its bytes can be compared; the
    // transport's own decrypt would strip it.
    TCryptCBC raw(kBfKey, std::make_unique<TBlowFish>(), kBfIV, pmNone);
    std::string dec(enc.size(), '\0');
    raw.Decode(U8(enc), U8(dec), enc.size());
    EXPECT_EQ(dec.substr(0, c.in), plain);
    EXPECT_EQ(ToHex(dec.substr(c.in)), c.padBytes);
  }
}

TEST(BlowFishTransport, DamagedInputFails) {
  std::string good;
  ASSERT_TRUE(BlowFishEncryptStreamRaw("a message of some length", good));
  // A ciphertext whose last block decrypts to a pad count of 0 or 9.
  auto craft = [](const std::string& lastBlock) {
    // Under pmNone no pad is added, so the 16 bytes encrypt to exactly two blocks and the chosen
    // last block needs no cutting.
    TCryptCBC raw(kBfKey, std::make_unique<TBlowFish>(), kBfIV, pmNone);
    std::string plain = "FIRSTBLK" + FromHex(lastBlock), enc(16, '\0');
    raw.Encode(U8(plain), U8(enc), 16);
    return enc;
  };
  const std::string cases[] = {
      "", good.substr(0, 15), good.substr(0, 7), good + "x",
      craft("4142434445464700"), craft("4142434445464709"),
  };
  for (const auto& c : cases) {
    std::string out = "keep";
    EXPECT_FALSE(BlowFishDecryptStreamRaw(c, out)) << c.size();
    EXPECT_EQ(out, "keep");
  }
}

TEST(BlowFishTransport, EmptyKeySettingFailsCleanly) {
  const TransportSecrets saved = GetTransportSecrets();
  TransportSecrets bad = saved;
  bad.blowfishKey.clear();
  SetTransportSecrets(bad);
  std::string out = "keep";
  // The result is held in ok so that the saved secrets are back in place before anything is
  // checked.
  const bool ok = BlowFishEncryptStreamRaw("x", out);
  SetTransportSecrets(saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "keep");
}

// A thread keeps its key schedule between messages; a change of the key
// (and a key that cannot be scheduled) takes effect at its next message.
TEST(BlowFishTransport, AKeyChangeReachesAThreadThatEncryptedBefore) {
  const std::string plain = "<Message>hello</Message>";
  std::string before, changed, again, dec;
  ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, before));
  const TransportSecrets saved = GetTransportSecrets();
  TransportSecrets other = saved;
  other.blowfishKey = "site key";
  SetTransportSecrets(other);
  // This thread has already encrypted under the default key; reusing that key schedule would make
  // changed equal to before.
  ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, changed));
  ASSERT_TRUE(BlowFishDecryptStreamRaw(changed, dec));
  TransportSecrets bad = saved;
  bad.blowfishKey.clear();
  SetTransportSecrets(bad);
  std::string failed = "keep";
  const bool badOk = BlowFishEncryptStreamRaw(plain, failed);
  SetTransportSecrets(saved);
  ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, again));
  EXPECT_NE(changed, before);
  EXPECT_EQ(dec, plain);
  EXPECT_FALSE(badOk);
  EXPECT_EQ(failed, "keep");
  // Key and IV are the same as at the start, so equal bytes show that neither the other key nor
  // the failed one left anything behind.
  EXPECT_EQ(again, before);
}

// Every call has its own cipher state, so threads may encrypt at once.
TEST(TransportCiphers, ConcurrentCallsAgree) {
  const std::string plain = Pattern(3000);
  std::string rc2Ref, bfRef;
  ASSERT_TRUE(RC2TransportEncrypt(plain, rc2Ref));
  ASSERT_TRUE(BlowFishEncryptStreamRaw(plain, bfRef));
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        // The strings are new in each round, so output from one round cannot carry over into the
        // next comparison.
        std::string a, b, da, db;
        if (!RC2TransportEncrypt(plain, a) || a != rc2Ref || !RC2TransportDecrypt(a, da) ||
            da != plain || !BlowFishEncryptStreamRaw(plain, b) || b != bfRef ||
            !BlowFishDecryptStreamRaw(b, db) || db != plain)
          bad[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace
