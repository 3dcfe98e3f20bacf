// A field held to the bytes of its text's CP932 form (HoldToCp932Bytes), as
// setMaxLength holds one to characters: a key past the limit is refused,
// a paste or a text set from code keeps what fits, wherever it goes in,
// and a double-byte character counts two.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "Clients/common/ui/Cp932Field.h"
#include "support/KeyFocus.h"

TEST(Cp932Field, AFieldHeldToItsCp932BytesKeepsWhatFitsOfEachChange) {
  enum class THow { Type, Paste, Set };
  struct TCase {
    const char* Name;
    const char* Before;
    int Cursor;
    THow How;
    const char* Put;
    const char* After;  // at most 6 bytes
  } cases[] = {
      {"keys up to the limit and past it", "abcd", 4, THow::Type, "efgh", "abcdef"},
      {"a double-byte key one byte short", "abcde", 5, THow::Type, "漢", "abcde"},
      {"double-byte keys", "", 0, THow::Type, "漢字仮名", "漢字仮"},
      {"half-width kana take one byte", "", 0, THow::Type, "ｶﾅｶﾅｶﾅｶﾅ", "ｶﾅｶﾅｶﾅ"},
      {"a paste cut to what fits", "ab", 2, THow::Paste, "漢字xyz", "ab漢字"},
      {"a paste before the text keeps the text", "ab", 0, THow::Paste, "漢字仮名", "漢字ab"},
      {"a paste into the middle", "ab", 1, THow::Paste, "WXYZ", "aWXYZb"},
      {"a text set from code", "ab", 2, THow::Set, "漢字仮名", "漢字仮"},
      // "?" on the way, one byte each; a pair is never cut in half.
      {"characters CP932 cannot hold", "", 0, THow::Type, "😀😀😀😀😀😀😀", "😀😀😀😀😀😀"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QLineEdit edit;
    castra::ui::HoldToCp932Bytes(&edit, 6);
    edit.setText(QString::fromUtf8(c.Before));
    edit.setCursorPosition(c.Cursor);
    const QString put = QString::fromUtf8(c.Put);
    switch (c.How) {
      case THow::Type: castra_test::TypeText(&edit, put); break;
      case THow::Paste: edit.insert(put); break;
      case THow::Set: edit.setText(put); break;
    }
    EXPECT_EQ(edit.text(), QString::fromUtf8(c.After));
  }
}
