// The tool side of the start-up contract, offscreen in this process,
// against the real server: the "001" and "002" boxes, the token from the
// environment, the window's place, the caption and the start line; a
// session check the user stops is no missing session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <optional>

#include "support/SessionCalls.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/ToolForm.h"
#include "ProbeTool/ProbeToolForm.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

using castra::ui::TBoxKind;

namespace {

const QString kBox001 =
    "単独では起動できません。Farrow から起動してください (ProbeTool-FormCreate-001)";
const QString kBox002 =
    "ログインされていません。アプリケーションを起動しなおしてください (ProbeTool-FormCreate-002)";

class ProbeToolStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new castra_test::CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("SESSION", "ONLINE"));
    // The tool's event lines go to the catcher beside the server's.
    qputenv("CASTRA_LOG_PORT", QByteArray::number(server_->Log().Port()));
    program_ = new castra::ui::TClientProgram({"ProbeTool", "ProbeTool", false});
    ASSERT_TRUE(program_->Start());
  }
  static void TearDownTestSuite() {
    delete program_;
    delete server_;
    qunsetenv("CASTRA_LOG_PORT");
  }

  std::string Port() const { return std::to_string(server_->Port()); }
  std::string NewToken(const std::string& Login) {
    std::string token = session_test::NewSession(*server_, {{"LoginName", Login}, {"UserUID", "U-" + Login}});
    EXPECT_FALSE(token.empty());
    return token;
  }

  static castra_test::CastraServer* server_;
  static castra::ui::TClientProgram* program_;
  castra_test::ScriptedDialogs dialogs_;
};

castra_test::CastraServer* ProbeToolStart::server_ = nullptr;
castra::ui::TClientProgram* ProbeToolStart::program_ = nullptr;

}  // namespace

TEST_F(ProbeToolStart, CommandLinesThatCannotStartShowTheirBoxAndEnd) {
  const std::string token = NewToken("ok-user");
  struct Case {
    const char* Name;
    std::vector<std::string> Params;  // after the program path
    QString Box;
    std::string Logged;  // "" = nothing to look for
  };
  const Case cases[] = {
      {"no parameters (a double-click)", {}, kBox001, "FormCreate:*ERROR* param error"},
      {"host only", {"127.0.0.1"}, kBox001, ""},
      {"port not a number", {"127.0.0.1", "27x01", "U1", token}, kBox001, "port is not a number"},
      {"window field not a number",
       {"127.0.0.1", Port(), "U1", token, "100", "5O", "800", "38"}, kBox001, "window field 6"},
      {"two parameters: an empty token", {"127.0.0.1", Port()}, kBox002, ""},
      {"three parameters", {"127.0.0.1", Port(), "U1"}, kBox002, ""},
      {"a token the server does not know",
       {"127.0.0.1", Port(), "U1", "bogus-token-0123"}, kBox002,
       "FormCreate:*ERROR* session not found, token = bogus-"},
      {"\"*\" with no token in the environment", {"127.0.0.1", Port(), "U1", "*"}, kBox002, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs_.Boxes.clear();
    std::vector<std::string> args = {"/usr/bin/ProbeTool"};
    args.insert(args.end(), c.Params.begin(), c.Params.end());
    probetool::TMainForm form;
    EXPECT_FALSE(form.FormCreate(args));
    ASSERT_EQ(dialogs_.Boxes.size(), 1u);
    EXPECT_EQ(dialogs_.Boxes[0].Kind, TBoxKind::Stop);  // one OK button
    EXPECT_EQ(dialogs_.Boxes[0].Text, c.Box);
    if (!c.Logged.empty()) EXPECT_TRUE(server_->Log().WaitFor(c.Logged)) << c.Logged;
  }
  // Only the beginning of a token ever reaches the log.
  for (const std::string& line : server_->Log().Lines()) {
    EXPECT_EQ(line.find("bogus-token"), std::string::npos) << line;
  }
}

TEST_F(ProbeToolStart, EightParametersPlaceTheWindowBelowTheToolBar) {
  // An old session: the tool's certification renews it on the server.
  const std::string token = session_test::NewSession(
      *server_, {{"LoginName", "placed"}, {"UserUID", "U-placed"}, {"LastUpdate", "2001/02/03 04:05:06"}});
  ASSERT_FALSE(token.empty());
  probetool::TMainForm form;
  ASSERT_TRUE(form.FormCreate({"ProbeTool", "127.0.0.1", Port(), "U-placed", token, "100", "50",
                               "800", "38"}));
  EXPECT_TRUE(dialogs_.Boxes.empty());
  EXPECT_EQ(form.pos(), QPoint(50, 138));
  EXPECT_EQ(form.size(), QSize(800, 600));
  EXPECT_EQ(form.windowTitle(), QString("ProbeTool ver") + CASTRA_FILE_VERSION + ")");
  EXPECT_EQ(form.Startup().UID, "U-placed");
  EXPECT_TRUE(server_->Log().WaitFor("FormCreate:ProbeTool start.. UserUID = U-placed"));
  const std::string renewed = castra_test::DocText(
      server_->Call(session_test::Request("GetSession", {{"SessionToken", token}})), "Document/Session/LastUpdate");
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, "2001/02/03 04:05:06");
}

TEST_F(ProbeToolStart, OtherCountsCentreTheWindow) {
  const std::string token = NewToken("centred");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{"127.0.0.1", Port(), "U1", token},
        std::vector<std::string>{"127.0.0.1", Port(), "U1", token, "1", "2", "3", "4", "5"}}) {
    std::vector<std::string> args = {"ProbeTool"};
    args.insert(args.end(), params.begin(), params.end());
    probetool::TMainForm form;
    const QSize designed = form.size();
    ASSERT_TRUE(form.FormCreate(args)) << params.size() << " parameters";
    EXPECT_EQ(form.size(), designed);
    EXPECT_LE((form.geometry().center() - screen.center()).manhattanLength(), 2);
  }
}

TEST_F(ProbeToolStart, TheTokenIsTakenAtTheTopOfMainAndHandedToTheForm) {
  const std::string token = NewToken("from-env");
  qputenv(castra::client::SessionTokenVariable, QByteArray::fromStdString(token));
  // What every tool's main does first, before any thread starts.
  char program[] = "ProbeTool";
  char* argv[] = {program, nullptr};
  castra::ui::CommandLine(1, argv);
  // Programs the tool starts do not inherit it.
  EXPECT_FALSE(qEnvironmentVariableIsSet(castra::client::SessionTokenVariable));

  // The form's start-up, whose session check runs on a worker thread,
  // uses the value handed on and reads no environment.
  qputenv(castra::client::SessionTokenVariable, "set-later");
  probetool::TMainForm form;
  ASSERT_TRUE(form.FormCreate({"ProbeTool", "127.0.0.1", Port(), "U-from-env", "*"}));
  EXPECT_EQ(form.Startup().SessionToken, token);
  EXPECT_TRUE(form.Startup().TokenFromEnvironment);
  EXPECT_EQ(qgetenv(castra::client::SessionTokenVariable), "set-later");
  qunsetenv(castra::client::SessionTokenVariable);

  // A real token on a hand-made command line still works.
  probetool::TMainForm hand;
  ASSERT_TRUE(hand.FormCreate({"ProbeTool", "127.0.0.1", Port(), "U-from-env", token}));
  EXPECT_EQ(hand.Startup().SessionToken, token);
  EXPECT_FALSE(hand.Startup().TokenFromEnvironment);
}

TEST_F(ProbeToolStart, ASessionCheckTheUserStopsShowsAndLogsNothing) {
  castra_test::SilentPeer silent;  // takes the check, never answers
  probetool::TMainForm form;
  {
    castra_test::BusyCancel cancel;
    EXPECT_FALSE(form.FormCreate({"ProbeTool", "127.0.0.1", std::to_string(silent.Port()), "U1", "stopped-check"}));
    EXPECT_TRUE(cancel.Pressed());
  }
  EXPECT_TRUE(dialogs_.Boxes.empty());
  // A start with a token the server does not know logs after it.
  probetool::TMainForm later;
  EXPECT_FALSE(later.FormCreate({"ProbeTool", "127.0.0.1", Port(), "U1", "unknown-after"}));
  ASSERT_TRUE(server_->Log().WaitFor("session not found, token = unknow"));
  for (const std::string& line : server_->Log().Lines()) {
    EXPECT_EQ(line.find("token = stoppe"), std::string::npos) << line;
  }
}

