// Kelso: the five report lines, saving them (Ctrl+S) with CR LF line ends,
// a file that cannot be written, and Esc closing the window.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Clients/Kelso/KelsoReport.h"
#include "Clients/Kelso/MainForm.h"
#include "kovel/Identifiers.h"
#include "support/ScriptedDialogs.h"

namespace {

// Opened without the Text flag, so CR LF pairs come back as written. A file that will not open
// gives an empty array, which fails the comparison with the report.
QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(Kelso, OsVersionTakesTheFirstThreeNumbersOfTheKernelRelease) {
  const std::pair<QString, QString> cases[] = {
      {"6.1.0-28-amd64", "6.1 build 0"},
      {"5.15.133.1-microsoft-standard-WSL2", "5.15 build 133"},
      {"6.8-rc1", "6.8 build 0"},
      {"4", "4.0 build 0"},
      {"", "0.0 build 0"},
      {"x.y", "0.0 build 0"},
  };
  for (const auto& [release, text] : cases) {
    EXPECT_EQ(kelso::OsVersionText(release), text) << release.toStdString();
  }
}

TEST(Kelso, TheReportHoldsFiveLines) {
  // Single-digit date and time parts show the zero padding: 3:04:05 must come out as 03:04:05.
  const QStringList lines = kelso::ReportLines(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)),
                                               "6.1 build 0", "plant-pc", "");
  EXPECT_EQ(lines, (QStringList{"--------- CPU INFO ---------  2026/01/02 03:04:05",
                                "OS VER   :6.1 build 0", "HOST NAME:plant-pc",
                                "MAC ADDR :",  // no network adapter
                                "-------------------------------------------------"}));
  // Pins the number of dashes, which is hard to check by eye in the literal above.
  EXPECT_EQ(lines[4].size(), 49);
}

TEST(Kelso, TheWindowShowsThisMachineAndSavesItWithCtrlS) {
  castra_test::ScriptedDialogs dialogs;
  QTemporaryDir dir;
  kelso::TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), "Kelso");
  EXPECT_NE(form.findChild<QPushButton*>("Button1"), nullptr);
  auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isReadOnly());
  // QFontInfo tells the font really in use, where memo->font() would only repeat the one asked
  // for.
  EXPECT_EQ(QFontInfo(memo->font()).family(), "Noto Sans Mono CJK JP");

  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  // Kept for the comparisons below: the first line carries a time, so a report built later could
  // differ.
  const QStringList lines = form.MemoLines();
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(QRegularExpression("^--------- CPU INFO ---------  \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                  .match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "OS VER   :" + kelso::OsVersionText(u.release));
  EXPECT_EQ(lines[2], "HOST NAME:" + QString::fromStdString(kovel::XmtGetHostName()));
  EXPECT_EQ(lines[3], "MAC ADDR :" + QString::fromStdString(kovel::XmtGetMacAddress()));

  // Saving twice to one name replaces the file.
  const QString path = dir.filePath("cpuinfo.txt");
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // Longer than the report, so a save that did not truncate the file would leave a tail of x
  // behind it.
  old.write(QByteArray(5000, 'x'));
  old.close();
  for (int i = 0; i < 2; ++i) {
    // One path is queued for each save, so none is left for the Ctrl+S after the loop.
    dialogs.Files.push_back(path);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  }
  ASSERT_EQ(dialogs.FileDialogs.size(), 2u);
  EXPECT_EQ(dialogs.FileDialogs[0].FileName, "cpuinfo.txt");
  EXPECT_EQ(dialogs.FileDialogs[0].DefaultExtension, "txt");
  EXPECT_EQ(dialogs.FileDialogs[0].Filter, "テキストファイル (*.txt)|*.txt|全てのファイル (*.*)|*.*");
  // The join sets CR LF between lines only; the last line must end with one too.
  EXPECT_EQ(ReadAll(path), (lines.join("\r\n") + "\r\n").toUtf8());
  EXPECT_TRUE(dialogs.Boxes.empty());

  // A cancelled dialog writes nothing.
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cpuinfo.txt"});

  // A file that cannot be written: a box, the memo as it was.
  dialogs.Files.push_back(dir.filePath("no-such-folder/cpuinfo.txt"));
  // The button takes the same way to the file dialog as Ctrl+S. The missing folder makes the write
  // fail.
  QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Stop);
  EXPECT_TRUE(dialogs.Boxes[0].Text.contains("no-such-folder/cpuinfo.txt"));
  EXPECT_EQ(form.MemoLines(), lines);

  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}
