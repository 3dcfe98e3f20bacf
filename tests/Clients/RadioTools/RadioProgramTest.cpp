// Pellam and Ortley as programs: a start without the tool bar client's
// command line and one with a token the server does not know end with
// their boxes, and the log shows no more than the token's first six
// characters; a started tool answers the tool bar client's "close"; one
// closed by the window manager while its discovery box stands ends
// without waiting for the discovery's reply.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "support/SessionCalls.h"
#include "RadioTools/RadioToolFixture.h"
#include "Clients/common/ui/SingleInstance.h"
#include "Clients/common/ui/CancelNotice.h"
#include "support/CastraServer.h"
#include "support/TcpRelay.h"
#include "support/XDisplay.h"

namespace {

QString ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(RadioProgram, AStartWithoutALoginShowsItsBoxAndKeepsTheTokenShort) {
  castra_test::CastraServer server;
  server.Start();
  ASSERT_TRUE(server.WaitModule("SESSION", "ONLINE"));
  struct TCase {
    const char* Program;
    QStringList Params;
    QString Box;
  };
  const QString port = QString::number(server.Port());
  const TCase cases[] = {
      {PELLAM_PATH, {}, QStringLiteral("Stop\t単独では起動できません。Farrow から起動してください (Pellam-FormCreate-001)")},
      {ORTLEY_PATH, {"127.0.0.1", port, "U-1", "ABCDEFGHIJKL"},
       QStringLiteral("Stop\tログインされていません。アプリケーションを起動しなおしてください (Ortley-FormCreate-002)")},
      {PELLAM_PATH, {"127.0.0.1", port, "U-1", "ABCDEFGHIJKL", "100", "50", "800", "38"},
       QStringLiteral("Stop\tログインされていません。アプリケーションを起動しなおしてください (Pellam-FormCreate-002)")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Box.toStdString());
    QTemporaryDir dir;
    castra_test::EventLogCatcher log;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CASTRA_LOG_PORT", QString::number(log.Port()));
    env.insert("CASTRA_DIALOG_LOG", dir.filePath("boxes.log"));
    env.remove("CASTRA_SESSION_TOKEN");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(c.Program, c.Params);
    ASSERT_TRUE(p.waitForStarted(5000));
    // The box waits for its OK; its text is in the dialog log.
    QString boxes;
    for (int i = 0; i < 300 && boxes.isEmpty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      boxes = ReadAll(dir.filePath("boxes.log"));
    }
    p.kill();
    p.waitForFinished(3000);
    EXPECT_EQ(boxes.trimmed(), c.Box);
    if (c.Params.size() > 3) {
      EXPECT_TRUE(log.WaitFor("FormCreate:*ERROR* session not found, token = ABCDEF"));
      for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("ABCDEFG"), std::string::npos) << line;
    } else {
      EXPECT_TRUE(log.WaitFor("FormCreate:*ERROR* param error"));
    }
  }
}

TEST(RadioProgram, TheToolBarClientClosesARunningTool) {
  radiotest::RadioToolBench bench("ZB", true);
  ASSERT_TRUE(bench.Start("ZB")) << bench.server->StderrText();
  castra_test::CastraServer& server = *bench.server;
  const std::string token =
      session_test::NewSession(server, {{"LoginName", "radio"}, {"UserUID", "U-radio"}, {"TerminalName", "pc"}});
  ASSERT_FALSE(token.empty());
  castra_test::EventLogCatcher log;
  QTemporaryDir runtime;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("CASTRA_LOG_PORT", QString::number(log.Port()));
  env.insert("CASTRA_SESSION_TOKEN", QString::fromStdString(token));
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(PELLAM_PATH, {"127.0.0.1", QString::number(server.Port()), "U-radio", "*", "100", "50", "800", "38"});
  ASSERT_TRUE(p.waitForStarted(5000));
  EXPECT_TRUE(log.WaitFor("FormCreate:Pellam start.. UserUID = U-radio"));
  // The tool bar client's own search, under the same runtime folder.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  // The window comes up after the first reads; a close before it shows
  // finds nothing to close, so ask until the program has ended (a loaded
  // machine can take a while over the first reads).
  bool answered = false;
  for (int i = 0; i < 600 && p.state() != QProcess::NotRunning; ++i) {
    answered = castra::ui::TSingleInstance::Send("Pellam", "close") || answered;
    p.waitForFinished(100);
  }
  qputenv("XDG_RUNTIME_DIR", saved);
  EXPECT_TRUE(answered);
  EXPECT_EQ(p.state(), QProcess::NotRunning);
  if (p.state() != QProcess::NotRunning) p.kill();
}

TEST(RadioProgram, ClosedWhileTheDiscoveryBoxStandsTheToolEndsWithoutItsReply) {
  // Each tool on a desktop, its discovery's reply held for good: the
  // window manager's close stops the discovery at once, the notice says
  // that it may have been done, and once it is read the program ends
  // (it never waits for the reply).
  if (!castra_test::XDisplay::Available(true) || QStandardPaths::findExecutable("wmctrl").isEmpty())
    GTEST_SKIP() << "Xvfb, openbox or wmctrl missing";
  struct TCase {
    const char* Program;
    const char* Class;
    bool ZigBee;
  } cases[] = {
      {PELLAM_PATH, "ZB", true},
      {ORTLEY_PATH, "XBEE", false},
  };
  for (const TCase& c : cases) {
    const QString name = QFileInfo(QString::fromUtf8(c.Program)).fileName();
    SCOPED_TRACE(name.toStdString());
    radiotest::RadioToolBench bench(c.Class, c.ZigBee);
    ASSERT_TRUE(bench.Start(c.Class)) << bench.server->StderrText();
    castra_test::CastraServer& server = *bench.server;
    const std::string token =
        session_test::NewSession(server, {{"LoginName", "radio"}, {"UserUID", "U-radio"}, {"TerminalName", "pc"}});
    ASSERT_FALSE(token.empty());
    castra_test::TcpRelay relay("127.0.0.1", server.Port());
    castra_test::XDisplay x(true);
    ASSERT_TRUE(x.Ok());
    castra_test::EventLogCatcher log;
    QTemporaryDir dir;
    QProcessEnvironment env = x.Env();
    env.insert("CASTRA_SESSION_TOKEN", QString::fromStdString(token));
    env.insert("CASTRA_LOG_PORT", QString::number(log.Port()));
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("CASTRA_DIALOG_LOG", dir.filePath("boxes.log"));
    const auto boxes = [&] { return ReadAll(dir.filePath("boxes.log")).split('\n', Qt::SkipEmptyParts); };
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(c.Program, {"127.0.0.1", QString::number(relay.Port()), "U-radio", "*"});
    ASSERT_TRUE(p.waitForStarted(5000));
    QStringList window;
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !(window = x.Windows("\\(" + name + " ver")).isEmpty(); }, 30000));
    // The discovery's question, asked for until it comes: a key that
    // comes while the list, read once the window shows, is being read is
    // held off.
    bool asked = false;
    for (int i = 0; i < 30 && !asked; ++i) {
      ASSERT_TRUE(x.Key(window.first(), "ctrl+d"));
      asked = castra_test::WaitUntil([&] { return !boxes().isEmpty(); }, 1000);
    }
    ASSERT_TRUE(asked) << "no question for the discovery";
    ASSERT_EQ(boxes().size(), 1) << boxes().join('|').toStdString();
    ASSERT_TRUE(boxes().first().startsWith("Confirm\t")) << boxes().join('|').toStdString();
    relay.HoldReplies(true);
    QStringList box;
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !(box = x.Windows("^" + name + "$")).isEmpty(); }, 20000));
    x.Key(box.first(), "Return");
    ASSERT_TRUE(castra_test::WaitUntil([&] { return relay.WaitHeld(0); }, 30000)) << "the discovery was never answered";
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !x.Windows("^通信中").isEmpty(); }, 20000));

    castra_test::RunTool("wmctrl", {"-i", "-c", window.first()}, x.Env());
    ASSERT_TRUE(castra_test::WaitUntil([&] { return boxes().size() == 2; }, 30000)) << boxes().join('|').toStdString();
    EXPECT_EQ(boxes()[1], "Warning\t" + QString::fromUtf8(castra::ui::MayHaveChangedText));
    EXPECT_TRUE(log.WaitFor("DiscoverAndRegist: discovery cancelled, UpdateDeviceMaster was sent and may have been done"));
    EXPECT_TRUE(x.Windows("^通信中").isEmpty()) << "the discovery box stands on";
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !(box = x.Windows("^" + name + "$")).isEmpty(); }, 20000));
    x.Key(box.last(), "Return");
    EXPECT_TRUE(castra_test::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(boxes().size(), 2) << boxes().join('|').toStdString();
    p.kill();
    p.waitForFinished(3000);
  }
}
