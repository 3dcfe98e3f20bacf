// A password that is set is held to one rule in every program that sets
// one (RefuseNewUserPassword): a control character, C0, DEL or C1, is
// refused as such and named by its code before anything else is looked
// at; then a character CP932 cannot hold; then the bytes of its stored
// form.
#include <gtest/gtest.h>

#include <QString>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/UserFields.h"
#include "support/ScriptedDialogs.h"

namespace {

// The box of the control-character rule for Codes, in the field "パスワード".
QString ControlRefusal(const QString& Codes) {
  return QStringLiteral("「パスワード」に使えない文字があります: %1\n"
                        "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。")
      .arg(Codes);
}

}  // namespace

TEST(UserFields, ANewPasswordIsRefusedForAControlCharacterBeforeItsCp932AndItsLength) {
  const QString over(castra::client::UserPasswordBytes / 2 + 1, QChar(0x30D1));  // "パ": 2 bytes each
  struct TCase {
    const char* Name;
    QString Password;
    QString Box;  // "" : taken
  } cases[] = {
      {"plain", "pass-1", ""},
      {"Japanese CP932 holds", QStringLiteral("パス東京ｶﾅ"), ""},
      // Encoded as Windows writes it ("¥" as the yen key's 0x5C), as a login
      // compares it.
      {"a look-alike", QStringLiteral("pass¥‾〜"), ""},
      {"a tab", "pa\tss", ControlRefusal("U+0009")},
      {"a line end pasted along", "pass\r\n", ControlRefusal("U+000D U+000A")},
      {"the first and last C0", QStringLiteral("a") + QChar(0x00) + QChar(0x1F), ControlRefusal("U+0000 U+001F")},
      {"DEL", QStringLiteral("a") + QChar(0x7F), ControlRefusal("U+007F")},
      // No character of CP932 either, yet refused by the control-character
      // rule as every other control is.
      {"C1 NEL", QStringLiteral("pass") + QChar(0x85), ControlRefusal("U+0085")},
      {"C1 CSI", QStringLiteral("pass") + QChar(0x9B), ControlRefusal("U+009B")},
      {"the first and last C1", QChar(0x80) + QStringLiteral("x") + QChar(0x9F), ControlRefusal("U+0080 U+009F")},
      {"each code once, in order", QStringLiteral("\t") + QChar(0x85) + "\t" + QChar(0x85), ControlRefusal("U+0009 U+0085")},
      {"a control character beside one CP932 cannot hold", QStringLiteral("ä") + QChar(0x85), ControlRefusal("U+0085")},
      {"a character CP932 cannot hold", QStringLiteral("pässword"),
       QStringLiteral("「パスワード」に使えない文字があります: ä\nこの文字はサーバーに保存できません。\n"
                      "取り除いてから、もう一度操作してください。")},
      {"longer than the stored form holds", over,
       QStringLiteral("「パスワード」が長すぎます: CP932 で %1 バイトまでです (全角文字は 2 バイト)。\n"
                      "入力された文字列は受け付けられませんでした。\n短くしてから、もう一度操作してください。")
           .arg(castra::client::UserPasswordBytes)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::ScriptedDialogs dialogs;
    EXPECT_EQ(castra::ui::RefuseNewUserPassword(nullptr, QStringLiteral("パスワード"), c.Password), !c.Box.isEmpty());
    if (c.Box.isEmpty()) {
      EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join('|').toStdString();
      continue;
    }
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join('|').toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Warning);
    EXPECT_EQ(dialogs.Boxes[0].Text, c.Box);
  }
}
