// A field whose server limit is one of CP932 bytes takes its text whole
// and refuses it, with a word, where it is used (RefuseOverCp932Bytes):
// the limit counts a double-byte character two, and a text is never cut.
#include <gtest/gtest.h>

#include <QString>

#include "Clients/common/ui/Cp932Field.h"
#include "support/ScriptedDialogs.h"

TEST(Cp932Field, ATextOverItsFieldsBytesIsRefusedWithTheLimitAndNotTaken) {
  struct TCase {
    const char* Name;
    QString Text;
    bool Refused;  // at a limit of 6 bytes
  } cases[] = {
      {"single-byte up to the limit", "abcdef", false},
      {"one byte past it", "abcdefg", true},
      {"double-byte characters count two", QStringLiteral("漢字仮"), false},
      {"one double-byte character too many", QStringLiteral("漢字仮名"), true},
      {"half-width kana take one byte", QStringLiteral("ｶﾅｶﾅｶﾅ"), false},
      {"a double-byte character past a full text", QStringLiteral("abcde漢"), true},
      // "?" on the way, one byte each.
      {"characters CP932 cannot hold count one", QStringLiteral("😀😀😀😀😀😀"), false},
      {"an empty text", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::ScriptedDialogs dialogs;
    EXPECT_EQ(castra::ui::RefuseOverCp932Bytes(nullptr, QStringLiteral("パスワード"), c.Text, 6), c.Refused);
    if (!c.Refused) {
      EXPECT_TRUE(dialogs.Boxes.empty());
      continue;
    }
    // The field, the limit in bytes of the stored form, and that the text was not taken.
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Warning);
    EXPECT_EQ(dialogs.Boxes[0].Text,
              QStringLiteral("「パスワード」が長すぎます: CP932 で 6 バイトまでです (全角文字は 2 バイト)。\n"
                             "入力された文字列は受け付けられませんでした。\n短くしてから、もう一度操作してください。"));
  }
  EXPECT_EQ(castra::ui::Cp932Bytes(QStringLiteral("a漢ｶ")), 4);
}
