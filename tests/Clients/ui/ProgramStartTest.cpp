// Program start: the Japanese fonts by name, the caption with the stamped
// version, the date and time form, the threads of Qt's painting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QLabel>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Clients/common/ui/ProgramStart.h"
#include "support/NoNewThreads.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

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

namespace {

// A piece of work cut into Parts and handed to Pool, waited for as Qt's
// painting waits for its parts; false when they were not all done in ten
// seconds (the painting would wait for ever).
bool PartsDone(QThreadPool& Pool, int Parts) {
  // Parts missed here may still run later: they share the semaphore.
  const auto done = std::make_shared<QSemaphore>();
  for (int i = 0; i < Parts; ++i) Pool.start([done] { done->release(1); });
  return done->tryAcquire(Parts, 10000);
}

// Whether every thread of Pool has gone back to waiting (a part's thread
// takes a moment after the part); a thread the pool failed to make never
// does.
bool Idle(const QThreadPool& Pool) {
  for (int i = 0; i < 250; ++i) {
    if (Pool.activeThreadCount() == 0) return true;
    QThread::msleep(20);
  }
  return false;
}

// A pool left holding a part it never ran, or a thread it failed to make,
// waits for it when destroyed: such a pool is let go, not destroyed.
void Dispose(std::unique_ptr<QThreadPool> Pool) {
  if (Pool->activeThreadCount() != 0) (void)Pool.release();
}

}  // namespace

// The threads kept at the start do every part of a large piece of work
// long after the pool would have let them go, on a machine that makes no
// thread any more; the pool stands with nothing left busy.
TEST(ProgramStart, KeptPoolThreadsDoTheWorkWhenNoThreadCanBeMade) {
  auto pool = std::make_unique<QThreadPool>();
  pool->setMaxThreadCount(4);
  pool->setExpiryTimeout(50);
  const castra::ui::TPoolThreads kept = castra::ui::KeepPoolThreads(*pool, std::chrono::seconds(2));
  EXPECT_EQ(kept.Made, 4);
  EXPECT_EQ(kept.Wanted, 4);
  QThread::msleep(300);
  {
    castra_test::NoNewThreads none;
    EXPECT_TRUE(PartsDone(*pool, 16));
  }
  EXPECT_TRUE(Idle(*pool));
  Dispose(std::move(pool));
}

// Started on a machine that makes no thread, the pool is asked for none:
// it holds no thread it failed to make, and once threads can be made
// again it makes its own and does the work.
TEST(ProgramStart, NoPoolThreadIsAskedForWhileNoneCanBeMade) {
  auto pool = std::make_unique<QThreadPool>();
  pool->setMaxThreadCount(4);
  castra::ui::TPoolThreads kept;
  {
    castra_test::NoNewThreads none;
    kept = castra::ui::KeepPoolThreads(*pool, std::chrono::seconds(2));
    EXPECT_EQ(pool->activeThreadCount(), 0) << "the pool holds a thread it failed to make";
  }
  EXPECT_EQ(kept.Made, 0);
  EXPECT_EQ(kept.Wanted, 4);
  EXPECT_TRUE(PartsDone(*pool, 16));
  EXPECT_TRUE(Idle(*pool));
  Dispose(std::move(pool));
}

// A thread the pool asks for and the machine refuses for longer than it
// may take to start, though it made the one tried just before, is asked
// for again while the program runs: once the machine makes threads again
// the pool holds nothing busy, so it ends (as the program's end waits for
// Qt's global pool to), and it does the work. The machine's refusals come
// from a budget file (support/ThreadBudget.c, linked into this test).
TEST(ProgramStart, APoolThreadRefusedLongIsAskedForAgainUntilItRuns) {
  castra_test::TempDir folder;
  const std::string budget = folder.Path() + "/budget";
  // The one tried first is made, the next thousand refused.
  castra_test::WriteFileBytes(budget, "1 1000 all\n");
  ::setenv("CASTRA_TEST_THREAD_BUDGET", budget.c_str(), 1);
  auto pool = std::make_unique<QThreadPool>();
  pool->setMaxThreadCount(4);
  const castra::ui::TPoolThreads kept = castra::ui::KeepPoolThreads(*pool, std::chrono::milliseconds(300));
  EXPECT_EQ(kept.Made, 0);
  std::filesystem::remove(budget);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pool->activeThreadCount() == 0; }, 10000))
      << "the pool still counts a thread the machine refused";
  ::unsetenv("CASTRA_TEST_THREAD_BUDGET");
  EXPECT_TRUE(pool->waitForDone(2000));
  EXPECT_TRUE(PartsDone(*pool, 16));
  EXPECT_TRUE(Idle(*pool));
  Dispose(std::move(pool));
}
