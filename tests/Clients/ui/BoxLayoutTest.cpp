// Where the kit puts text and windows: message box lines broken at the
// text's blanks only, never inside a word (the CP932 refusal's sentences
// too), and a window kept inside the screen's available area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"

TEST(BoxLayout, LinesBreakAtBlanksOnly) {
  const QFontMetrics m(castra::ui::UiFont());
  const int w = m.horizontalAdvance("abcd efgh");
  struct TCase {
    QString Text, Broken;
  } cases[] = {
      {"abcd efgh", "abcd efgh"},                                  // fits: whole
      {"abcd efgh ijkl mnop", "abcd efgh\nijkl mnop"},            // filled line by line
      {"abcd\nefgh ijkl mnop", "abcd\nefgh ijkl\nmnop"},          // its own breaks stay
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},  // no blank: left whole
      {"あいうえおかきくけこさしすせそ。 たちつてと", "あいうえおかきくけこさしすせそ。\nたちつてと"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(castra::ui::BreakAtBlanks(c.Text, m, c.Text.startsWith("あ") ? m.horizontalAdvance("あいうえおかきくけこさしすせそ。") : w),
              c.Broken)
        << c.Text.toStdString();
  }
}

namespace {

// What the real message box that Show brings up shows: its label's text,
// whether the label wraps lines itself, and the box's width. Enter closes it.
struct TShownBox {
  QString Text;
  bool Wraps = true;
  int Width = 0;
};

TShownBox ShownBox(const std::function<void()>& Show) {
  TShownBox shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    shown.Text = label->text();
    shown.Wraps = label->wordWrap();
    shown.Width = box->width();
    QTest::keyClick(box, Qt::Key_Return);
  });
  poll.start(20);
  Show();
  return shown;
}

}  // namespace

TEST(BoxLayout, TheRealBoxKeepsTheLinesItIsGiven) {
  const QString text = "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。 ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。";
  const TShownBox shown =
      ShownBox([&] { castra::ui::TQtDialogs().MessageBox(nullptr, castra::ui::TBoxKind::Stop, text); });
  EXPECT_EQ(shown.Text, "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。\nﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。");
  EXPECT_FALSE(shown.Wraps) << "the box would break lines inside words";
  EXPECT_GE(shown.Width, castra::ui::CaptionWidth(QCoreApplication::applicationName(), castra::ui::UiFont()));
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
      {"リクエストパラメータ 1 行目の Value", "この文字はスクリプトに渡せません。", "この文字はスクリプトに渡せません。"},
      // A long name breaks at its blanks; the sentences stay whole.
      {"Destination Address High Destination Address Low Destination Address", "この文字は XBee デバイスに送信できません。",
       "この文字は XBee デバイスに送信できません。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field.toStdString());
    bool refused = false;
    const TShownBox box = ShownBox([&] { refused = castra::ui::RefuseOutsideCp932(nullptr, c.Field, "xé", c.Use); });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(box.Wraps) << "the box would break a line inside a word: " << box.Text.toStdString();
    // The field and the character (broken at blanks where too wide), then
    // one line per sentence.
    const QStringList lines = box.Text.split('\n');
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
