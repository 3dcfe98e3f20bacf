// Where the kit puts text and windows: message box lines broken between
// words, never inside one, invisible characters named by their codes, and
// a window kept inside the screen's available area.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"
#include "support/RealBox.h"

namespace {

// The lines of Text broken to fit the width of Fit.
QString Broken(const QString& Text, const QString& Fit) {
  const QFontMetrics m(castra::ui::UiFont());
  return castra::ui::BreakAtBlanks(Text, m, m.horizontalAdvance(Fit));
}

}  // namespace

TEST(BoxLayout, LinesBreakBetweenWords) {
  struct TCase {
    const char* What;
    QString Text, Fit, Lines;
  } cases[] = {
      {"fits: whole", "abcd efgh", "abcd efgh", "abcd efgh"},
      {"filled line by line", "abcd efgh ijkl mnop", "abcd efgh", "abcd efgh\nijkl mnop"},
      {"its own breaks stay", "abcd\nefgh ijkl mnop", "abcd efgh", "abcd\nefgh ijkl\nmnop"},
      {"a word alone too wide: after its slash", "/opt/Norvane/NVAppService.xml", "/opt/Norvane/NVAppServ",
       "/opt/Norvane/\nNVAppService.xml"},
      {"a blank before a long sentence", "あいうえおかきくけこさしすせそ。 たちつてと", "あいうえおかきくけこさしすせそ。",
       "あいうえおかきくけこさしすせそ。\nたちつてと"},
      {"a mixed line at its blanks", "設定ファイル /opt/Norvane/NVAppService.xml に書き込む権限がありません。",
       "設定ファイル /opt/Norvane/NVAppService.xml に", "設定ファイル /opt/Norvane/NVAppService.xml\nに書き込む権限がありません。"},
      {"Japanese after its punctuation", "この文字はサーバーに保存できません。取り除いてから、もう一度操作してください。",
       "この文字はサーバーに保存できません。取り除いてから、もう",
       "この文字はサーバーに保存できません。取り除いてから、\nもう一度操作してください。"},
      {"a word is kept whole", "取り除いてから、もう一度操作してください。", "取り除いてから、もう一度操作してくだ",
       "取り除いてから、\nもう一度操作してください。"},
      {"where a katakana word begins", "設定ファイルが見つかりませんでしたサーバーの", "設定ファイルが見つかりませんでしたサー",
       "設定ファイルが見つかりませんでした\nサーバーの"},
      {"never before 。 or ー", "あいうえおかきくけこさしすせそたちつてとなにぬねのー。", "あいうえおかきくけこさしすせそたちつてとなにぬねのー",
       "あいうえおかきくけこさしすせそたちつてとなにぬね\nのー。"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Broken(c.Text, c.Fit), c.Lines) << c.What;
}

TEST(BoxLayout, EveryLineFitsAndNothingIsLost) {
  const QFontMetrics m(castra::ui::UiFont());
  const QString texts[] = {
      "The settings file /opt/Norvane/NVAppService.xml could not be written by this user; run the wizard as a user "
      "who may write it.",
      "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。",
      "「起動時に購読するトピックの QoS」に使えない文字があります: é\nこの文字はサーバーに保存できません。取り除いてから、"
      "もう一度操作してください。",
      "Windows SCM(Service Control Manager) のアクセスに失敗しました。UAC(User Account Control)によって制限が行われている"
      "場合には、UAC の警告設定を無効にしてから、プログラムを起動してください。",
  };
  for (const QString& text : texts) {
    for (int width : {120, 200, 300, 420}) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(width));
      const QStringList lines = castra::ui::BreakAtBlanks(text, m, width).split('\n');
      QString rejoined;
      for (const QString& line : lines) {
        EXPECT_LE(m.horizontalAdvance(line), width) << line.toStdString();
        EXPECT_FALSE(line.startsWith(' ') || line.endsWith(' ')) << line.toStdString();
        for (const QString& never : {"。", "、", "ー", "ぃ", "っ", "」", ")"})
          EXPECT_FALSE(line.startsWith(never)) << line.toStdString();
        rejoined += line;
      }
      // Only the blanks at the breaks are gone.
      QString blankless = text;
      blankless.remove(' ').remove('\n');
      EXPECT_EQ(rejoined.remove(' '), blankless);
      // No English word is broken: every word of the text is within a line.
      for (const QString& word : text.split(QRegularExpression("[\\s]+"), Qt::SkipEmptyParts)) {
        if (word.contains(QRegularExpression("[^\\x{20}-\\x{7e}]")) || m.horizontalAdvance(word) > width) continue;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(word); }))
            << word.toStdString();
      }
    }
  }
}

TEST(BoxLayout, InvisibleCharactersAreNamedByTheirCode) {
  struct TCase {
    QString Text, Shown;
  } cases[] = {
      {QString::fromUtf8("a\u2028b"), "aU+2028b"},
      {QString::fromUtf8("a\u2029b\u200Bc\uFEFF"), "aU+2029bU+200BcU+FEFF"},
      {QString::fromUtf8("a\u00A0b\u2003c"), "aU+00A0bU+2003c"},
      {QString::fromUtf8("x\u0001y\u007Fz"), "xU+0001yU+007Fz"},
      {QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\u2764") + "U+FE0F"},
      {QString::fromUtf8("tag\U000E0041"), "tagU+E0041"},
      {QString(QChar(0xD800)) + "z", "U+D800z"},
      // What shows stays: line breaks, tabs, blanks, the ideographic space,
      // Japanese and emoji.
      {"a\r\nb\nc\td e", "a\nb\nc\td e"},
      {QString::fromUtf8("全角　空白 😀 é"), QString::fromUtf8("全角　空白 😀 é")},
  };
  for (const TCase& c : cases) EXPECT_EQ(castra::ui::VisibleText(c.Text), c.Shown) << c.Shown.toStdString();
}

using castra_test::ShowRealBox;
using castra_test::TShownBox;

TEST(BoxLayout, TheRealBoxKeepsTheLinesItIsGiven) {
  const TShownBox seen = ShowRealBox(castra::ui::TBoxKind::Stop,
                                     "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  EXPECT_EQ(seen.Lines, "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。\nﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  EXPECT_FALSE(seen.Wraps) << "the box would break lines inside words";
  EXPECT_GE(seen.Width, castra::ui::CaptionWidth(QCoreApplication::applicationName(), castra::ui::UiFont()));
}

TEST(BoxLayout, TheRealBoxShowsLongLinesBrokenBetweenWordsAndNamesInvisibleCharacters) {
  const QString refusal = QString::fromUtf8(
      "「起動時に購読するトピックの QoS」に使えない文字があります: é \u2028\n"
      "この文字はサーバーに保存できません。取り除いてから、もう一度操作してください。");
  const QString english =
      "The settings file /opt/Norvane/NVAppService.xml could not be written by this user; run the set-up wizard "
      "again as a user who may write it.";
  for (const QString& text : {refusal, english}) {
    SCOPED_TRACE(text.toStdString());
    const TShownBox seen = ShowRealBox(castra::ui::TBoxKind::Warning, text);
    EXPECT_FALSE(seen.Wraps) << "the box would break lines inside words";
    EXPECT_LE(seen.Widest, seen.LabelWidth);
    EXPECT_GT(seen.Lines.count('\n'), text.count('\n')) << "a long line is broken";
    const QStringList lines = seen.Lines.split('\n');
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
      if (word.contains(QRegularExpression("[^\\x{21}-\\x{7e}]"))) continue;
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(word); }))
          << word.toStdString() << " is broken";
    }
  }
  const TShownBox seen = ShowRealBox(castra::ui::TBoxKind::Warning, refusal);
  EXPECT_TRUE(seen.Lines.contains("é U+2028")) << seen.Lines.toStdString();
  EXPECT_FALSE(seen.Lines.contains(QChar(0x2028)));
  EXPECT_TRUE(seen.Lines.contains("ください。")) << seen.Lines.toStdString();
  EXPECT_TRUE(seen.Lines.contains("QoS」")) << seen.Lines.toStdString();
}

TEST(BoxLayout, AWindowIsKeptInsideTheScreen) {
  const QRect area(0, 0, 1280, 1000);
  struct TCase {
    const char* Name;
    QRect Frame, Kept;
  } cases[] = {
      {"inside", {50, 138, 800, 630}, {50, 138, 800, 630}},
      {"below the foot", {50, 563, 800, 630}, {50, 370, 800, 630}},
      {"past the right", {900, 100, 800, 400}, {480, 100, 800, 400}},
      {"above and left", {-30, -10, 400, 300}, {0, 0, 400, 300}},
      {"larger than the area", {10, 10, 1400, 1200}, {0, 0, 1280, 1000}},
  };
  for (const TCase& c : cases) EXPECT_EQ(castra::ui::KeepInside(c.Frame, area), c.Kept) << c.Name;
  // The area need not start at 0 (a panel at the top, a second screen).
  EXPECT_EQ(castra::ui::KeepInside({1300, 900, 600, 400}, {1280, 30, 1920, 1050}), QRect(1300, 680, 600, 400));
}
