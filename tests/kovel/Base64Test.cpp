// Base64: the standard vectors, the padding switch, and decoding of text
// that is not well-formed Base64.
#include <gtest/gtest.h>

#include <string>

#include "kovel/Base64.h"

using kovel::TBase64;

namespace {

TEST(Base64, StandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    std::string enc, dec;
    ASSERT_TRUE(TBase64::Encode(plain, enc, true));
    EXPECT_EQ(enc, text);
    ASSERT_TRUE(TBase64::Decode(text, dec));
    EXPECT_EQ(dec, plain);
  }
}

TEST(Base64, PaddingNeedsFlag) {
  std::string d = "untouched";
  EXPECT_FALSE(TBase64::Encode("abcd", d, false));
  EXPECT_EQ(d, "untouched");
  ASSERT_TRUE(TBase64::Encode("abc", d, false));  // whole groups need no "="
  EXPECT_EQ(d, "YWJj");
  ASSERT_TRUE(TBase64::Encode("abcd", d, true));
  EXPECT_EQ(d, "YWJjZA==");
  std::string back;
  ASSERT_TRUE(TBase64::Decode(d, back));
  EXPECT_EQ(back, "abcd");
}

TEST(Base64, AllByteValuesAndLongInput) {
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes.push_back(static_cast<char>(i));
  std::string big;
  for (int i = 0; i < 1000; i++) big += bytes;  // crosses the encoder's chunking
  big += "xy";
  for (const std::string& s : {bytes, big}) {
    std::string enc, dec;
    ASSERT_TRUE(TBase64::Encode(s, enc, true));
    EXPECT_EQ(enc.size(), (s.size() + 2) / 3 * 4);
    EXPECT_EQ(enc.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    ASSERT_TRUE(TBase64::Decode(enc, dec));
    EXPECT_EQ(dec, s);
  }
}

// Text that is not well-formed still decodes, inside its bounds.
TEST(Base64, LooseText) {
  const std::pair<const char*, std::string> cases[] = {
      {"Zm9vYg", "foob"},             // unpadded: read as if padded
      {"Zm9vYmE", "fooba"},
      {"Zm9vY", "foo"},               // one character left over: no byte
      {"Z", ""},
      {"Zg==Zg==", "ff"},             // each group on its own
      {"!!!!", std::string(3, '\0')},  // outside the alphabet: zero bits
      {"Zm9=", "fo"},                  // "=" counts only at the group's end
      {"Zm=v", std::string("f\x60\x2f", 3)},
  };
  for (const auto& [text, plain] : cases) {
    std::string dec = "old";
    EXPECT_TRUE(TBase64::Decode(text, dec));
    EXPECT_EQ(dec, plain) << text;
  }
}

}  // namespace
