// The password encoder: length rules, determinism, and that the text is
// the RC2 ciphertext under the encoder's passphrase.
#include <gtest/gtest.h>

#include <string>

#include "kovel/Base64.h"
#include "kovel/NVEncodeString.h"
#include "kovel/WinCrypt.h"

using namespace kovel;

namespace {

// Padding always adds 1 to 8 bytes, so 7 bytes encrypt to 8 and 8 bytes to 16. Base64 turns 8, 16
// and 24 cipher bytes into 12, 24 and 32 characters, with one, two and no "=" at the end.
TEST(NVEncodeString, LengthsFollowCipherBlocks) {
  struct Case { std::size_t in, chars; const char* ending; };
  const Case cases[] = {
      {0, 12, "="}, {7, 12, "="}, {8, 24, "=="}, {15, 24, "=="}, {16, 32, ""}, {23, 32, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(NVEncodeString(std::string(c.in, 'p'), out));
    EXPECT_EQ(out.size(), c.chars) << c.in;
    // For 12 characters with the last other character at index 10, this gives 12 - 1 - 10 = 1.
    const std::size_t pads = out.size() - 1 - out.find_last_not_of('=');
    EXPECT_EQ(pads, std::string(c.ending).size()) << c.in << " " << out;
  }
}

TEST(NVEncodeString, DeterministicAndDecryptsUnderItsPassphrase) {
  const std::string password = "p\x82\xa0ssw0rd";  // bytes as peers send them
  std::string a, b, c;
  ASSERT_TRUE(NVEncodeString(password, a));
  ASSERT_TRUE(NVEncodeString(password, b));
  // Differs from the password in its last byte only.
  ASSERT_TRUE(NVEncodeString("p\x82\xa0ssw0re", c));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);

  std::string cipher, plain;
  ASSERT_TRUE(TBase64::Decode(a, cipher));
  TWinCrypt wc;
  // The passphrase is written out, so a changed default fails here even if encoding stays
  // deterministic.
  ASSERT_TRUE(wc.Decrypt(cipher, ",##,,77#Flow,#,,,K#88,,,##ReplaceToken,,#%%,q9111,", plain));
  EXPECT_EQ(plain, password);
}

TEST(NVEncodeString, PassphraseIsASetting) {
  const std::string saved = GetEncoderPassphrase();
  EXPECT_EQ(saved, ",##,,77#Flow,#,,,K#88,,,##ReplaceToken,,#%%,q9111,");
  std::string before, after;
  ASSERT_TRUE(NVEncodeString("secret", before));
  SetEncoderPassphrase("site passphrase");
  ASSERT_TRUE(NVEncodeString("secret", after));
  // Restored before the comparison, because the setting outlives this test and the others count on
  // the default.
  SetEncoderPassphrase(saved);
  EXPECT_NE(before, after);
}

}  // namespace
