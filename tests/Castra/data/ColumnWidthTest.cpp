// The column width check: texts are measured in characters (or bytes), and
// a text that is no UTF-8 is refused by its field's name, whatever its
// length, rather than counted short and handed to the database.
#include <gtest/gtest.h>

#include <string>

#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"

using namespace castra;

namespace {

// The refusal's text, or "" when the text passes.
std::string Refusal(const std::string& Text, TColumnWidth Width) {
  try {
    CheckColumnWidth("Value", Text, Width);
    return "";
  } catch (const EJobAbort& e) {
    EXPECT_TRUE(e.Refusal());
    return e.what();
  }
}

TEST(ColumnWidth, CountsCharactersAndRefusesBytesThatAreNoUtf8) {
  const std::string kanji = "\xE5\xAD\x97";  // one character, three bytes
  EXPECT_EQ(TextWidth(kanji + kanji + "a", TWidthUnit::Characters), 3u);
  EXPECT_EQ(TextWidth(kanji + kanji + "a", TWidthUnit::Bytes), 7u);
  // Continuation bytes alone are no characters; the text counts its bytes.
  EXPECT_EQ(TextWidth(std::string(10, '\x80'), TWidthUnit::Characters), 10u);

  struct Case {
    std::string text;
    TColumnWidth width;
    std::string refusal;
  } cases[] = {
      {kanji + kanji, {2}, ""},
      {kanji + kanji + kanji, {2}, "Value is too long (at most 2 characters)"},
      {kanji + kanji, {5, TWidthUnit::Bytes}, "Value is too long (at most 5 bytes)"},
      {"ab\xFF", {10}, "Value holds bytes that are no UTF-8"},
      {std::string(100, '\x80'), {255}, "Value holds bytes that are no UTF-8"},
      {"\xE5\xAD", {255}, "Value holds bytes that are no UTF-8"},
      {"\xED\xA0\x80", {255, TWidthUnit::Bytes}, "Value holds bytes that are no UTF-8"},
      {"\xC0\xAF", {255}, "Value holds bytes that are no UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.text, c.width), c.refusal) << c.text;
}

}  // namespace
