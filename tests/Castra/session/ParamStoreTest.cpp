// The parameter store shared by the global and the session parameters.

#include <gtest/gtest.h>

#include "Castra/session/ParamStore.h"

using castra::EParamStoreError;
using castra::TParamStore;

TEST(ParamStore, IncrementAndDecrementRules) {
  struct Case {
    const char* before;  // nullptr: key absent
    const char* inc;
    const char* dec;     // "" : key removed
  } cases[] = {
      {nullptr, "1", ""},
      {"41", "42", "40"},
      {"2", "3", "1"},
      {"1", "2", ""},
      {"0", "1", ""},
      {"-5", "-4", ""},
      {"abc", "1", ""},
      {"1.5", "1", ""},
      {" 7", "1", ""},
      {"７", "1", ""},  // full-width digit is no number
      {"2147483647", "-2147483648", "2147483646"},
      {"2147483648", "1", ""},  // beyond 32 bits: not a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(absent)");
    TParamStore inc, dec;
    if (c.before) {
      inc.Set("k", c.before);
      dec.Set("k", c.before);
    }
    EXPECT_EQ(inc.Inc("K"), c.inc);
    EXPECT_EQ(inc.Get("k"), c.inc);
    EXPECT_EQ(dec.Dec("k"), c.dec);
    EXPECT_EQ(dec.Get("k"), c.dec);
    EXPECT_EQ(dec.Count(), std::string(c.dec).empty() ? 0u : 1u);
  }
}

TEST(ParamStore, KeysIgnoreCaseKeepOrderAndLatestSpelling) {
  TParamStore s;
  s.Set("Alpha", "1");
  s.Set("beta", "2");
  s.Set("ALPHA", "3");  // same key: keeps its place, takes this spelling
  s.Set("ｷｰ", "日本語の値");
  s.Set("Ｗｉｄｅ", "w");
  EXPECT_EQ(s.Get("wIDE"), "");           // ASCII and full-width letters differ
  EXPECT_EQ(s.Get("ｗＩＤＥ"), "w");      // full-width letters fold their case
  EXPECT_EQ(s.Lines(), (kovel::Lines{"ALPHA=3", "beta=2", "ｷｰ=日本語の値", "Ｗｉｄｅ=w"}));
  s.Set("alpha", "");  // an empty value removes the line
  EXPECT_EQ(s.Get("Alpha"), "");
  EXPECT_EQ(s.Keys(), (kovel::Lines{"beta", "ｷｰ", "Ｗｉｄｅ"}));
  s.Set("alpha", "again");  // a new key goes last
  EXPECT_EQ(s.Lines().back(), "alpha=again");
  EXPECT_FALSE(s.Delete("nothing"));
  EXPECT_TRUE(s.Delete("BETA"));
  // An overlong form of "A" is no letter: it never folds onto "a".
  s.Set("\xC1\x81x", "o");
  EXPECT_EQ(s.Get("ax"), "");
  EXPECT_EQ(s.Get("\xC1\x81x"), "o");
}

TEST(ParamStore, RefusesKeysItCouldNeverReadBack) {
  TParamStore s;
  EXPECT_THROW(s.Set("", "v"), EParamStoreError);
  EXPECT_THROW(s.Inc(""), EParamStoreError);
  try {
    s.Set("a=b", "c");
    FAIL() << "a key with an equals sign was stored";
  } catch (const EParamStoreError& e) {
    EXPECT_STREQ(e.what(), "Key contains an equals sign");
  }
  EXPECT_EQ(s.Count(), 0u);
  // Values may hold anything, equals signs and markup included.
  s.Set("k", "a=b&<c>\t\r\n");
  EXPECT_EQ(s.Get("k"), "a=b&<c>\t\r\n");
}

TEST(ParamStore, ClearByPrefixComparesWholeLinesWithCase) {
  TParamStore s;
  for (const char* k : {"ab", "abc", "AB2", "x"}) s.Set(k, "1");
  s.Set("y", "ab");
  s.ClearPrefix("ab");  // "ab=1" and "abc=1"; not "AB2", not "y=ab"
  EXPECT_EQ(s.Lines(), (kovel::Lines{"AB2=1", "x=1", "y=ab"}));
  s.ClearPrefix("x=");  // the prefix may reach into the value
  EXPECT_EQ(s.Keys(), (kovel::Lines{"AB2", "y"}));
  // Reaching into the value, the whole line is compared; a line without
  // an equals sign is compared as it stands.
  s.Set("yy", "abc");
  s.AddLine("y=abline");
  s.AddLine("yz");
  for (const char* p : {"y=b", "y=abc", "yy=abcd", "yz=", "y==", "yy="}) s.ClearPrefix(p);
  EXPECT_EQ(s.Lines(), (kovel::Lines{"AB2=1", "y=ab", "y=abline", "yz"}));
  s.ClearPrefix("y=ab");
  EXPECT_EQ(s.Lines(), (kovel::Lines{"AB2=1", "yz"}));
  s.ClearPrefix("");
  EXPECT_EQ(s.Count(), 0u);
}

TEST(ParamStore, WholeLinesKeepTheirFormAndFirstKeyWins) {
  TParamStore s;
  for (const char* line : {"a=1", "", "no separator", "A=2", "b=x=y"}) s.AddLine(line);
  EXPECT_EQ(s.Lines(), (kovel::Lines{"a=1", "", "no separator", "A=2", "b=x=y"}));
  EXPECT_EQ(s.Get("a"), "1");
  EXPECT_EQ(s.Get("b"), "x=y");
  EXPECT_EQ(s.Get("no separator"), "");
  s.Delete("a");  // the second line of the key becomes the one found
  EXPECT_EQ(s.Get("a"), "2");
  TParamStore copy = s;
  copy.Set("a", "3");
  EXPECT_EQ(copy.Lines(), (kovel::Lines{"", "no separator", "a=3", "b=x=y"}));
  EXPECT_EQ(s.Get("a"), "2");
}
