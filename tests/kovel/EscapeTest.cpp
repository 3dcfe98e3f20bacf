// Element-text escaping by the "@#NN;" table.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
