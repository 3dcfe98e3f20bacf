// The box timer work asks for: it opens after the tick that asked has
// returned, one at a time however often the timer ticks meanwhile, and
// what follows it runs once it is closed.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "Clients/common/ui/LaterBox.h"
#include "support/ScriptedDialogs.h"
#include "support/TickWatch.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;

TEST(LaterBox, OpensAfterTheTickAndNeverStacksWhileTheTimerGoesOn) {
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  auto* box = new castra::ui::TLaterBox(&window);
  QTimer timer;
  timer.setInterval(1);
  int asked = 0, posted = 0;
  std::vector<TAnswer> answers;
  // Every tick asks for a box: a failure that comes again at each try.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++asked;
    if (box->Post(TBoxKind::Warning, QStringLiteral("tick %1").arg(asked), [&](TAnswer A) { answers.push_back(A); }))
      ++posted;
  });
  castra_test::TickWatch watch(&timer, dialogs);
  // While the box shows, the timer ticks on in its event loop; it stops
  // while the second box shows.
  dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box&) {
    EXPECT_TRUE(box->Pending());
    const int from = watch.Ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= from + 3; }, 30000));
    EXPECT_EQ(dialogs.Open, 1) << "a second box over the first";
    if (dialogs.Boxes.size() == 2) timer.stop();
  };
  dialogs.Answers = {TAnswer::Cancel, TAnswer::Ok};
  timer.start();
  // What follows a box runs after it, with its answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 30000));
  EXPECT_EQ(answers, (std::vector<TAnswer>{TAnswer::Cancel, TAnswer::Ok}));
  EXPECT_EQ(watch.BoxesInsideTicks, 0) << "a box opened inside its tick";
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "tick 1");
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
  // The ticks while a box was posted or showing asked in vain.
  EXPECT_EQ(posted, 2);
  EXPECT_GE(asked, 7);
  EXPECT_FALSE(box->Pending());
}

TEST(LaterBox, ABoxOfAWindowThatIsGoneNeverOpens) {
  castra_test::ScriptedDialogs dialogs;
  bool followed = false;
  {
    auto window = std::make_unique<QWidget>();
    auto* box = new castra::ui::TLaterBox(window.get());
    EXPECT_TRUE(box->Post(TBoxKind::Stop, QStringLiteral("late"), [&](TAnswer) { followed = true; }));
    EXPECT_FALSE(box->Post(TBoxKind::Stop, QStringLiteral("again")));
  }
  // A later post of another window goes through the event loop after it.
  QWidget other;
  auto* box = new castra::ui::TLaterBox(&other);
  ASSERT_TRUE(box->Post(TBoxKind::Info, QStringLiteral("other")));
  EXPECT_TRUE(dialogs.Boxes.empty()) << "posted, not shown at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Boxes.empty(); }, 30000));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "other");
  EXPECT_FALSE(followed);
}
