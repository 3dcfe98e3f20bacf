// The Vesper program itself: the start-up boxes of a missing command line
// and of a session the server does not know, each with its event line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

TEST(VesperStart, CommandLinesThatCannotBeUsedEndWithTheirBox) {
  castra_test::CastraServer server;
  server.Start();
  ASSERT_TRUE(server.WaitModule("SESSION", "ONLINE"));
  castra_test::EventLogCatcher events;
  const QString port = QString::number(server.Port());
  const struct {
    QStringList Args;
    QString Box;
    std::string Event;
  } cases[] = {
      {{}, QStringLiteral("Stop\t単独では起動できません。Farrow から起動してください (Vesper-FormCreate-001)"),
       "FormCreate:*ERROR* param error"},
      {{"127.0.0.1", port, "U1", "no-such-token"},
       QStringLiteral("Stop\tログインされていません。アプリケーションを起動しなおしてください (Vesper-FormCreate-002)"),
       "FormCreate:*ERROR* session not found, token = no-suc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Event);
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("CASTRA_DIALOG_LOG", dir.filePath("boxes"));
    env.insert("CASTRA_LOG_PORT", QString::number(events.Port()));
    QProcess vesper;
    vesper.setProcessEnvironment(env);
    vesper.start(VESPER_PATH, c.Args);
    // The box waits for its OK (the boxes' own keys are the kit's tests).
    QString shown;
    EXPECT_TRUE(castra_test::WaitUntil([&] {
      QFile boxes(dir.filePath("boxes"));
      if (boxes.open(QIODevice::ReadOnly)) shown = QString::fromUtf8(boxes.readAll()).trimmed();
      return !shown.isEmpty();
    }, 20000));
    EXPECT_EQ(shown, c.Box);
    EXPECT_TRUE(events.WaitFor(c.Event)) << c.Event;
    vesper.kill();
    vesper.waitForFinished(5000);
  }
}
