// Program start: the Japanese fonts by name, the caption with the stamped
// version, the date and time form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QLabel>

#include "Clients/common/ui/ProgramStart.h"

TEST(ProgramStart, FontsCaptionAndTimeFormat) {
  castra::ui::TClientProgram program({"ProgramStartProbe", "", false});
  ASSERT_TRUE(program.Start());
  // The families resolve to the installed Noto CJK fonts themselves, not to
  // a fallback (kanji then take their Japanese forms).
  QLabel label("漢字とｶﾀｶﾅ");
  EXPECT_EQ(QFontInfo(label.font()).family(), "Noto Sans CJK JP");
  EXPECT_EQ(QFontInfo(castra::ui::FixedFont()).family(), "Noto Sans Mono CJK JP");

  // This test program carries the version mark, as every program does.
  EXPECT_EQ(castra::ui::VersionCaption("ProbeTool ver"),
            QString("ProbeTool ver") + CASTRA_FILE_VERSION + ")");

  const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
  EXPECT_EQ(castra::ui::DateTimeText(t), "2026/03/04 05:06:07");
}
