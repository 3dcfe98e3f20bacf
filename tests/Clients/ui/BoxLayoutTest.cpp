// Where the kit puts text and windows: message box lines broken between
// words, never inside one (the CP932 refusal's sentences too), invisible
// characters named by their codes, and a window kept inside the screen's
// available area.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Clients/common/ui/Cp932Field.h"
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

TEST(BoxLayout, OnlyValuesFromOutsideHaveTheirInvisibleCharactersNamed) {
  // The program lines up its colons with hair spaces; the typed name
  // holds a zero-width space.
  const QString hair(QChar(0x200A));
  const castra::ui::TBoxText text = castra::ui::TBoxText()
                                        .Own(QStringLiteral("ログイン名") + hair + hair + ":")
                                        .Outside(QString::fromUtf8("ab\u200Bc"));
  EXPECT_EQ(text.Plain(), QStringLiteral("ログイン名") + hair + hair + ":" + QString::fromUtf8("ab\u200Bc"));
  const QString shown = QStringLiteral("ログイン名") + hair + hair + ":abU+200Bc";
  castra::ui::TQtDialogs real;
  EXPECT_EQ(castra_test::ShowRealBoxBy([&] { real.MessageBox(nullptr, castra::ui::TBoxKind::Info, text); }).Lines, shown);
  // A tab in a value is named, as DEL is; one of the program's own words
  // stays its layout.
  EXPECT_EQ(castra::ui::TBoxText().Own("a\tb ").Outside("peer\thost\x7f").Shown(), "a\tb peerU+0009hostU+007F");
  // A plain text counts as outside text whole.
  EXPECT_EQ(castra_test::ShowRealBoxBy([&] { real.MessageBox(nullptr, castra::ui::TBoxKind::Info, text.Plain()); }).Lines,
            QStringLiteral("ログイン名U+200AU+200A:abU+200Bc"));
}

TEST(BoxLayout, TheCp932RefusalSaysWhatTheTextIsForAndKeepsItsWordsWhole) {
  // In the programs' own font, as a started program has it.
  const QFont before = QApplication::font();
  QApplication::setFont(castra::ui::UiFont());
  struct TCase {
    QString Field, Use;
    QString Shown;  // the sentence the box shows for the use
  } cases[] = {
      // A field the server stores: the default text.
      {"名前", "", "この文字はサーバーに保存できません。"},
      // A text only passed on says what it is for.
      {"検索条件 1 行目の値", "この文字では検索できません。", "この文字では検索できません。"},
      // A long name breaks at its blanks; the sentences stay whole.
      {"Destination Address High Destination Address Low Destination Address", "この文字は XBee デバイスに送信できません。",
       "この文字は XBee デバイスに送信できません。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field.toStdString());
    bool refused = false;
    const TShownBox box = castra_test::ShowRealBoxBy([&] { refused = castra::ui::RefuseOutsideCp932(nullptr, c.Field, "xé", c.Use); });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(box.Wraps) << "the box would break a line inside a word: " << box.Lines.toStdString();
    // The field and the character (broken at blanks where too wide), then
    // one line per sentence.
    const QStringList lines = box.Lines.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(0, lines.size() - 2).join(' '), "「" + c.Field + "」に使えない文字があります: é");
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{c.Shown, "取り除いてから、もう一度操作してください。"}));
  }
  QApplication::setFont(before);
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

TEST(BoxLayout, AToolStandsRightBelowTheToolBarOrWhereItCoversItLeast) {
  // Frames as a window manager draws them: a title bar and thin borders.
  const QRect area(0, 0, 1280, 1000);
  const QMargins frame(2, 20, 2, 2);
  const QSize wanted(800, 600), least(480, 320);  // 804 x 622 and 484 x 342 framed
  struct TCase {
    const char* Name;
    QRect Bar;  // the tool bar's frame
    QSize Wanted;
    QRect Placed;
  } cases[] = {
      {"room below: the frame's top is the bar's foot", {100, 50, 800, 40}, wanted, {100, 90, 804, 622}},
      {"a bar narrower than the tool's least width", {100, 50, 300, 40}, {300, 600}, {100, 90, 484, 622}},
      {"too little room below: shrunk to it", {240, 525, 800, 40}, wanted, {240, 565, 804, 435}},
      {"no room below even at its least: above the bar", {240, 800, 800, 40}, wanted, {240, 178, 804, 622}},
      {"room on neither side: at its least, low, where it covers less", {0, 100, 800, 700}, wanted, {0, 658, 804, 342}},
      {"room on neither side: at its least, high, where it covers less", {0, 250, 800, 700}, wanted, {0, 0, 804, 342}},
      {"past the screen's right edge: moved in", {900, 50, 800, 40}, wanted, {476, 90, 804, 622}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(castra::ui::BelowBar(c.Bar, c.Wanted, least, frame, area), c.Placed) << c.Name;
  }
}
