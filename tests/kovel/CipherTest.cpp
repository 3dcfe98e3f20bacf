// The block ciphers against published vectors, and the block-mode driver:
// CBC chaining, output sizes and the five padding modes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "kovel/CryptUtils.h"
#include "kovel/RC2Block.h"
#include "kovel/HexBytes.h"

using namespace kovel;
using testsupport::FromHex;
using testsupport::ToHex;
using testsupport::U8;

namespace {

// Checks two 8-byte block ciphers on single blocks, then the CBC driver that chains such a cipher
// over longer data. Known-answer tables drive the cipher tests: hex is turned into bytes,
// encrypted, compared as hex, and decrypted again from the result just produced. The driver tests
// get a new driver from one factory and run it through two helpers that size the buffers and trim
// them to the count returned. Padding is looked at from both sides by pairing a padding mode with
// pmNone under the same key and initial vector, so pad bytes can be seen or forged.
struct BlockVector {
  const char* key;
  int bits;  // RC2 effective key bits (unused for Blowfish)
  const char* plain;
  const char* cipher;
};

// The published RC2 vectors, each with its effective key length in bits.
const BlockVector kRC2Vectors[] = {
    {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"88", 64, "0000000000000000", "61a8a244adacccf0"},
    {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
    {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
    {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
     "0000000000000000", "5b78d3a43dfff1f1"},
};

TEST(RC2Block, PublishedVectors) {
  for (const auto& v : kRC2Vectors) {
    SCOPED_TRACE(std::string(v.key) + "/" + std::to_string(v.bits));
    // The key's byte length and the effective bits are independent inputs: the one-byte key 88
    // runs with 64 bits, and the same 16-byte key is listed with 64 and with 128 bits, giving
    // different ciphertexts.
    TRC2Block rc2(FromHex(v.key), v.bits);
    const std::string plain = FromHex(v.plain);
    std::string out(8, '\0'), back(8, '\0');
    rc2.Encrypt(U8(plain), U8(out));
    EXPECT_EQ(ToHex(out), v.cipher);
    // Decrypts the block just computed, not the expected one, so a wrong Encrypt may fail both
    // checks under the same trace.
    rc2.Decrypt(U8(out), U8(back));
    EXPECT_EQ(ToHex(back), v.plain);
  }
}

TEST(RC2Block, RejectsKeysOutOfRange) {
  // RC2 takes keys of 1 to 128 bytes, so the empty key and the 129-byte one sit just outside each
  // end. The last case has a usable key and fails on its bit count of 0 alone.
  EXPECT_THROW(TRC2Block("", 40), std::invalid_argument);
  EXPECT_THROW(TRC2Block(std::string(129, 'k'), 40), std::invalid_argument);
  EXPECT_THROW(TRC2Block("key", 0), std::invalid_argument);
}

// Eric Young's Blowfish vectors: six from the ECB set, the last a one-byte
// key from the key-length set.
const BlockVector kBlowFishVectors[] = {
    {"0000000000000000", 0, "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", 0, "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", 0, "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", 0, "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", 0, "1111111111111111", "61f9c3802281b096"},
    {"fedcba9876543210", 0, "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"f0", 0, "fedcba9876543210", "f9ad597c49db005e"},
};

TEST(BlowFish, PublishedVectors) {
  for (const auto& v : kBlowFishVectors) {
    SCOPED_TRACE(v.key);
    TBlowFish bf;
    const std::string key = FromHex(v.key);
    // One object is keyed here and then used in both directions; unlike TRC2Block, the key does
    // not go through the constructor.
    bf.Initialize(U8(key), key.size());
    const std::string plain = FromHex(v.plain);
    std::string out(8, '\0');
    bf.Encode(U8(plain), U8(out));
    EXPECT_EQ(ToHex(out), v.cipher);
    // Source and destination are the same 8 bytes, so Decode has to read the whole block before it
    // overwrites any of it.
    bf.Decode(U8(out), U8(out));  // in place
    EXPECT_EQ(ToHex(out), v.plain);
  }
}

TEST(BlowFish, ValueIsTwoBigEndianWords) {
  TBlowFish bf;
  EXPECT_EQ(bf.Algorithm(), "BlowFish");
  EXPECT_EQ(bf.BlockSize(), 8);
  const std::string bytes = FromHex("0123456789abcdef");
  std::uint32_t words[2];
  // The words are compared as numbers, so the result must not depend on the host's byte order:
  // bytes 01 23 45 67 become 0x01234567 on a little-endian machine too. A plain memory copy would
  // give 0x67452301 there.
  bf.StreamToValue(U8(bytes), reinterpret_cast<std::uint8_t*>(words));
  EXPECT_EQ(words[0], 0x01234567u);
  EXPECT_EQ(words[1], 0x89abcdefu);
  std::string back(8, '\0');
  bf.ValueToStream(reinterpret_cast<std::uint8_t*>(words), U8(back));
  EXPECT_EQ(back, bytes);
  // A key of length zero is refused with an exception, here together with a null pointer.
  EXPECT_THROW(bf.Initialize(nullptr, 0), std::invalid_argument);
}

// The default initial vector is a literal read up to its first zero byte, which works because its
// eight bytes are all nonzero. A vector containing zeros must come in as a string with an explicit
// length.
std::unique_ptr<TCryptCBC> MakeCBC(TPaddingMode pm, std::string_view key = "0123456789ABCDEF",
                                   std::string_view iv = "\x01\x02\x03\x04\x05\x06\x07\x08") {
  return std::make_unique<TCryptCBC>(key, std::make_unique<TBlowFish>(), iv, pm);
}

// Asks the driver for the padded size first, because Encode may write more bytes than it reads: 5
// bytes under pmStandard need room for 8. The string is then cut to the count Encode returns.
std::string EncodeAll(TCrypt& c, std::string_view in) {
  std::string out(c.OutputSize(in.size()), '\0');
  out.resize(c.Encode(U8(in), U8(out), in.size()));
  return out;
}

// A buffer as long as the ciphertext is enough, since decoding removes padding and adds nothing.
// The returned count is the plaintext length, so the resize is what drops the pad.
std::string DecodeAll(TCrypt& c, std::string_view in) {
  std::string out(in.size(), '\0');
  out.resize(c.Decode(U8(in), U8(out), in.size()));
  return out;
}

TEST(CryptCBC, PublishedBlowFishVector) {
  const std::string key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const std::string iv = FromHex("FEDCBA9876543210");
  // The explicit 29 keeps the written zero, which a plain C string would lose. Encoding adds 3
  // zeros to reach 32; decoding under pmNull cannot tell these from the data's own zero, removes
  // all 4 and leaves 28 bytes.
  const std::string data("7654321 Now is the time for \0", 29);
  const char* expected = "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc";

  // Zero padding to 32 bytes: pmNull does it, or pmNone on the padded text.
  auto nul = MakeCBC(pmNull, key, iv);
  EXPECT_EQ(ToHex(EncodeAll(*nul, data)), expected);
  EXPECT_EQ(DecodeAll(*nul, FromHex(expected)), data.substr(0, 28));  // trailing zeros go
  auto none = MakeCBC(pmNone, key, iv);
  // The caller does the padding here, so pmNone has whole blocks to encode and gives all 32 bytes
  // back, zeros included.
  const std::string padded = data + std::string(3, '\0');
  EXPECT_EQ(ToHex(EncodeAll(*none, padded)), expected);
  EXPECT_EQ(DecodeAll(*none, FromHex(expected)), padded);
  // Every call starts again from the initial vector.
  EXPECT_EQ(ToHex(EncodeAll(*none, padded)), expected);
}

TEST(CryptCBC, ShortIVIsZeroFilledAndLongIVCut) {
  const std::string data = "sixteen bytes!!!";
  // The length 8 carries the zeros past the first one. In the short vector below the literal
  // simply ends after AA BB, and the driver has to supply the six zeros itself.
  auto full = MakeCBC(pmNone, "k", std::string("\xAA\xBB\0\0\0\0\0\0", 8));
  auto shortIV = MakeCBC(pmNone, "k", "\xAA\xBB");
  // Ten bytes, of which only the first eight may count. If the trailing FF FF had any effect, the
  // ciphertext would differ from that of the full vector.
  auto longIV = MakeCBC(pmNone, "k", std::string("\xAA\xBB\0\0\0\0\0\0\xFF\xFF", 10));
  EXPECT_EQ(EncodeAll(*shortIV, data), EncodeAll(*full, data));
  EXPECT_EQ(EncodeAll(*longIV, data), EncodeAll(*full, data));
}

TEST(CryptCBC, OutputSize) {
  // The interesting inputs are the whole blocks: pmStandard and pmOneAndZeroes grow 8 to 16,
  // because their pad is present even when nothing needs filling, while pmNone leaves 16 at 16.
  struct Case { TPaddingMode pm; std::size_t in, out; };
  const Case cases[] = {
      {pmStandard, 0, 8}, {pmStandard, 7, 8}, {pmStandard, 8, 16}, {pmStandard, 13, 16},
      {pmOneAndZeroes, 8, 16}, {pmNull, 1, 8}, {pmSpace, 15, 16},
      {pmNone, 0, 0}, {pmNone, 16, 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeCBC(c.pm)->OutputSize(c.in), c.out) << int(c.pm) << " " << c.in;
}

// Every mode gives back what it was given, for every tail length, provided
// the text does not itself end in what the mode strips (zeros, blanks).
TEST(CryptCBC, AllModesRoundTrip) {
  // Letters only, so no prefix ends in a zero or a blank that pmNull or pmSpace would strip along
  // with the pad.
  const std::string text = "TheQuickBrownFoxJumpsOverTheLazyDog";
  for (TPaddingMode pm : {pmStandard, pmOneAndZeroes, pmNull, pmSpace, pmNone}) {
    for (std::size_t n = 0; n <= 24; n++) {
      // pmNone refuses a partial block, which leaves it the lengths 0, 8, 16 and 24.
      if (pm == pmNone && n % 8 != 0) continue;
      SCOPED_TRACE(std::to_string(int(pm)) + "/" + std::to_string(n));
      auto c = MakeCBC(pm);
      const std::string plain = text.substr(0, n);
      const std::string enc = EncodeAll(*c, plain);
      EXPECT_EQ(enc.size(), c->OutputSize(n));
      EXPECT_EQ(DecodeAll(*c, enc), plain);
    }
  }
}

// The pad each mode writes, seen through a driver that strips nothing.
TEST(CryptCBC, PadBytesWritten) {
  struct Case { TPaddingMode pm; const char* data; const char* lastBlock; };
  const Case cases[] = {
      {pmStandard, "ABCDE", "4142434445030303"},
      {pmStandard, "ABCDEFGH", "0808080808080808"},
      {pmOneAndZeroes, "ABCDE", "4142434445800000"},
      {pmOneAndZeroes, "", "8000000000000000"},
      {pmNull, "ABCDE", "4142434445000000"},
      {pmSpace, "ABCDE", "4142434445202020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.pm)) + "/" + c.data);
    const std::string enc = EncodeAll(*MakeCBC(c.pm), c.data);
    // Key and initial vector are the defaults on both sides, so pmNone returns the padded
    // plaintext as it was encrypted.
    const std::string dec = DecodeAll(*MakeCBC(pmNone), enc);
    // For "ABCDEFGH" the decoded text is 16 bytes and this picks the second block, which is all
    // pad: eight bytes of 08.
    EXPECT_EQ(ToHex(dec.substr(dec.size() - 8)), c.lastBlock);
  }
}

// How each mode reads the last block: the plaintext length that remains,
// or -1 for "Crypt Error".
TEST(CryptCBC, PadDecodingRules) {
  struct Case { TPaddingMode pm; const char* lastBlock; int kept; };
  const Case cases[] = {
      {pmStandard, "4142434445030303", 5},
      {pmStandard, "0808080808080808", 0},
      {pmStandard, "4142434445464700", -1},  // a pad count of 0
      {pmStandard, "4142434445464709", -1},  // above the block size
      {pmStandard, "41424344454647ff", -1},
      {pmOneAndZeroes, "4142434445800000", 5},
      {pmOneAndZeroes, "4142434445464780", 7},
      {pmOneAndZeroes, "8000000000000000", 0},
      {pmOneAndZeroes, "0000000000000000", -1},
      {pmOneAndZeroes, "4142434401000000", -1},
      {pmOneAndZeroes, "4142434445464748", -1},
      {pmNull, "4142000000000000", 2},
      {pmNull, "0000000000000000", 0},
      {pmNull, "4142434445464748", 8},
      {pmSpace, "4142202020202020", 2},
      {pmSpace, "2020202020202020", 0},
      {pmSpace, "2020202020202041", 8},
      {pmNone, "0000000000000000", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.pm)) + "/" + c.lastBlock);
    // One full block in front, to show only the last block is read.
    const std::string plain = "FIRSTBLK" + FromHex(c.lastBlock);
    // pmNone encrypts the chosen bytes without adding a pad, so malformed endings such as a count
    // of 0 or 9 reach the decoder under test.
    const std::string enc = EncodeAll(*MakeCBC(pmNone), plain);
    auto dec = MakeCBC(c.pm);
    if (c.kept < 0) {
      // Caught by hand because the message is checked as well as the type; without the explicit
      // failure a decode that succeeds would pass unnoticed.
      try {
        DecodeAll(*dec, enc);
        ADD_FAILURE() << "no error";
      } catch (const ECryptError& e) {
        EXPECT_STREQ(e.what(), "Crypt Error");
      }
    } else {
      // The front block stays whole and the kept bytes follow it: 4142434445030303 with 5 kept
      // gives 8 + 5 = 13 bytes, ending in "ABCDE".
      EXPECT_EQ(DecodeAll(*dec, enc), plain.substr(0, 8 + c.kept));
    }
  }
}

TEST(CryptCBC, SizesTheModeCannotTake) {
  std::string buf(32, 'x');
  // pmNone encodes whole blocks only; nobody decodes a partial block.
  EXPECT_THROW(MakeCBC(pmNone)->Encode(U8(buf), U8(buf), 13), std::invalid_argument);
  // Ciphertext comes in multiples of 8, so 12 and 7 are argument errors, whatever the mode. An
  // empty input is a whole number of blocks; it fails as ECryptError where a pad is required.
  EXPECT_THROW(MakeCBC(pmStandard)->Decode(U8(buf), U8(buf), 12), std::invalid_argument);
  EXPECT_THROW(MakeCBC(pmNone)->Decode(U8(buf), U8(buf), 7), std::invalid_argument);
  // No block, no pad to read.
  EXPECT_THROW(MakeCBC(pmStandard)->Decode(U8(buf), U8(buf), 0), ECryptError);
  EXPECT_EQ(MakeCBC(pmNone)->Decode(U8(buf), U8(buf), 0), 0u);
  // The constructor refuses a missing cipher and an empty key, so neither gets as far as Encode or
  // Decode.
  EXPECT_THROW(TCryptCBC("key", nullptr, "", pmStandard), std::invalid_argument);
  EXPECT_THROW(TCryptCBC("", std::make_unique<TBlowFish>(), "", pmStandard),
               std::invalid_argument);
}

TEST(CryptCBC, XorArray) {
  std::uint8_t a[4] = {0x00, 0xff, 0x0f, 0x55};
  const std::uint8_t b[4] = {0xff, 0xff, 0xf0, 0x55};
  // The first operand receives the result: 00^ff = ff, ff^ff = 00, 0f^f0 = ff. The fourth pair is
  // equal and would turn into 00 if the count were overrun.
  XorArray(a, b, 3);
  EXPECT_EQ(a[0], 0xff);
  EXPECT_EQ(a[1], 0x00);
  EXPECT_EQ(a[2], 0xff);
  EXPECT_EQ(a[3], 0x55);  // beyond Count: untouched
}

}  // namespace
