// Element-text escaping by the "@#NN;" table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "kovel/KovelTools.h"

namespace {

using kovel::XmtReplaceXMLText;

struct EscapeCase {
  const char* what;
  std::string plain;
  std::string escaped;
};

TEST(Escape, EncodesEveryTableEntryAndDecodesBack) {
  const EscapeCase cases[] = {
      {"ampersand", "a&b", "a@#38;b"},
      {"less than", "a<b", "a@#60;b"},
      {"greater than", "a>b", "a@#62;b"},
      {"brackets", "[x]", "@#91;x@#93;"},
      {"percent", "100%", "100@#37;"},
      {"asterisk", "a*b", "a@#42;b"},
      {"tab", "a\tb", "a@#09;b"},
      {"CR LF pair", "a\r\nb", "a@#13;@#10;b"},
      {"markup", "<A href=\"x\">&amp;</A>", "@#60;A href=\"x\"@#62;@#38;amp;@#60;/A@#62;"},
      {"every character at once", "&<>[]%*\t\r\n", "@#38;@#60;@#62;@#91;@#93;@#37;@#42;@#09;@#13;@#10;"},
      {"lone CR and lone LF stay", "a\rb\nc", "a\rb\nc"},
      {"at and hash are never escaped", "@#", "@#"},
      {"Japanese text passes", "日本語＜全角＞", "日本語＜全角＞"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmtReplaceXMLText(c.plain, true), c.escaped);
    EXPECT_EQ(XmtReplaceXMLText(c.escaped, false), c.plain);
  }
}

TEST(Escape, TextThatAlreadyHoldsEscapesDecodesToCharacters) {
  // Encoding leaves "@#60;" alone (neither "@" nor "#" is escaped), so
  // decoding turns it into the character: the escaping is not a bijection.
  const EscapeCase cases[] = {
      {"escape as plain text", "@#60;", "@#60;"},
      {"CR LF escape as plain text", "@#13;@#10;", "@#13;@#10;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmtReplaceXMLText(c.plain, true), c.escaped);
  }
  EXPECT_EQ(XmtReplaceXMLText("@#60;", false), "<");
  EXPECT_EQ(XmtReplaceXMLText("@#13;@#10;", false), "\r\n");
  // Half of the CR LF escape alone is not decoded.
  EXPECT_EQ(XmtReplaceXMLText("@#13;x@#10;", false), "@#13;x@#10;");
}

TEST(Escape, DecodingYieldsCharactersNotEntities) {
  // A decoded "&" followed by "#60;" is left as it is: decoding never
  // turns XML character references into characters.
  EXPECT_EQ(XmtReplaceXMLText("@#38;#60;", false), "&#60;");
  EXPECT_EQ(XmtReplaceXMLText("@#60;@#60;", false), "<<");
}

// The escaping is defined as the table's entries replaced one after
// another, each everywhere: any text, random or made of pieces of the
// escapes themselves, escapes and unescapes as that definition says.
std::string ReplacedInTurn(std::string s, bool Encode) {
  static const std::pair<std::string, std::string> kTable[] = {
      {"&", "@#38;"}, {"<", "@#60;"}, {">", "@#62;"},  {"[", "@#91;"},          {"]", "@#93;"},
      {"%", "@#37;"}, {"*", "@#42;"}, {"\t", "@#09;"}, {"\r\n", "@#13;@#10;"},
  };
  for (const auto& [plain, escape] : kTable) {
    const std::string& from = Encode ? plain : escape;
    const std::string& to = Encode ? escape : plain;
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

TEST(Escape, AgreesWithTheTableReplacedEntryByEntry) {
  static const char* const pieces[] = {"@", "#", ";", "@#", "13;", "10;", "@#13;", "@#10;", "@#38;", "@#09;",
                                       "3",  "8", "&", "<",  "\r",  "\n",  "\t",    "*",     "x",     "日"};
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) text += pieces[rng() % 20];
    ASSERT_EQ(XmtReplaceXMLText(text, true), ReplacedInTurn(text, true)) << text;
    ASSERT_EQ(XmtReplaceXMLText(text, false), ReplacedInTurn(text, false)) << text;
  }
}

}  // namespace
