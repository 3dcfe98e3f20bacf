// The tool side of the start-up command line: what the reader takes from
// 0 to 10 parameters, the token taken from the environment and what "*"
// stands for, the placement, and the start-up checks against the real
// server with their log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Clients/common/ClientSeams.h"
#include "Clients/common/ToolStartup.h"
#include "ClientTestSupport.h"
#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"
#include "support/CastraServer.h"

using namespace castra::client;
using namespace client_test;

namespace {

// argv of the program "Tool" with Params after it.
struct TArgv {
  // The program path goes in before the pointers are collected: inserting at the front moves or
  // reallocates the strings, which would leave earlier c_str() pointers dangling. The pointers
  // refer to this object's own strings, so it must outlive every use of argv().
  explicit TArgv(std::vector<std::string> Params) : texts(std::move(Params)) {
    texts.insert(texts.begin(), "/opt/Tool");
    for (const auto& t : texts) ptrs.push_back(t.c_str());
  }
  // Counts the program path too: eight parameters give an argc of 9. The pointer list has no
  // closing null, so argv() may be read only up to argc.
  int argc() const { return static_cast<int>(ptrs.size()); }
  const char* const* argv() const { return ptrs.data(); }
  std::vector<std::string> texts;
  std::vector<const char*> ptrs;
};

// Sets or clears an environment variable for one test.
class EnvGuard {
 public:
  EnvGuard(const char* Name, const char* Value) : name_(Name) {
    // The old value is copied before the variable changes, because the text getenv returns may not
    // survive setenv or unsetenv.
    if (const char* old = std::getenv(Name)) old_ = old;
    // A null Value removes the variable, while "" sets it to an empty text; the two are different
    // cases for the code under test.
    if (Value) ::setenv(Name, Value, 1);
    else ::unsetenv(Name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was not set before, so the destructor removes it again instead of
  // leaving it set to an empty text.
  std::optional<std::string> old_;
};

TEST(ToolStartupRead, ZeroToTenParameters) {
  const std::vector<std::string> all = {"host1", "27101", "U1", "tok", "100", "50", "800", "38", "x", "y"};
  // Two parameters, host and port, are the least that gives Ok. Placed is true at exactly eight:
  // five or seven are too few for a placement, and nine or ten drop it again although the four
  // window fields are there.
  struct Case {
    int count;
    TStartupStatus status;
    bool placed;
  } cases[] = {
      {0, TStartupStatus::TooFewParams, false}, {1, TStartupStatus::TooFewParams, false},
      {2, TStartupStatus::Ok, false},           {3, TStartupStatus::Ok, false},
      {4, TStartupStatus::Ok, false},           {5, TStartupStatus::Ok, false},
      {7, TStartupStatus::Ok, false},           {8, TStartupStatus::Ok, true},
      {9, TStartupStatus::Ok, false},           {10, TStartupStatus::Ok, false},
  };
  for (const Case& c : cases) {
    TArgv a(std::vector<std::string>(all.begin(), all.begin() + c.count));
    TStartupRead r = ReadToolStartup(a.argc(), a.argv(), "envtoken");
    EXPECT_EQ(r.Status, c.status) << c.count;
    // The count leaves out the program path and is filled in even when the status is TooFewParams.
    // The other fields are checked only after Ok.
    EXPECT_EQ(r.Args.ParamCount, c.count);
    EXPECT_EQ(r.Args.Placed, c.placed) << c.count;
    if (c.status != TStartupStatus::Ok) continue;
    EXPECT_EQ(r.Args.Host, "host1");
    EXPECT_EQ(r.Args.Port, 27101);
    // Missing parameters read as empty texts.
    EXPECT_EQ(r.Args.UID, c.count >= 3 ? "U1" : "") << c.count;
    EXPECT_EQ(r.Args.SessionToken, c.count >= 4 ? "tok" : "") << c.count;
    EXPECT_FALSE(r.Args.TokenFromEnvironment);
  }
}

TEST(ToolStartupRead, FieldsThatAreNotNumbers) {
  auto read = [](std::vector<std::string> p) {
    TArgv a(std::move(p));
    return ReadToolStartup(a.argc(), a.argv(), "");
  };
  const std::vector<std::string> good = {"h", "27101", "U1", "t", "100", "50", "800", "38"};
  // The unchanged list must read as Ok first; each case below then changes a single field, so a
  // BadNumber can come from that field alone.
  ASSERT_EQ(read(good).Status, TStartupStatus::Ok);
  struct Case {
    int field;  // 1-based parameter
    const char* text;
  } bad[] = {
      {2, ""},    {2, "abc"},   {2, "27101x"}, {2, " 27101"}, {2, "0"}, {2, "65536"}, {2, "-1"},
      {2, "0x10"}, {5, "top"},  {6, "1.5"},    {7, ""},       {8, "99999999999"},
  };
  for (const Case& c : bad) {
    std::vector<std::string> p = good;
    // The table counts parameters from 1, the vector from 0: field 8 replaces p[7], the "38".
    p[c.field - 1] = c.text;
    TStartupRead r = read(p);
    EXPECT_EQ(r.Status, TStartupStatus::BadNumber) << c.field << " '" << c.text << "'";
    EXPECT_FALSE(r.Problem.empty());
  }
  // A bad port with only two parameters, too.
  EXPECT_EQ(read({"h", "port"}).Status, TStartupStatus::BadNumber);
  // Window fields are read only when the window is placed (eight parameters).
  EXPECT_EQ(read({"h", "1", "U", "t", "top", "left", "w", "h", "ninth"}).Status, TStartupStatus::Ok);
  // Negative positions (a screen left of the first) are numbers.
  TStartupRead neg = read({"h", "65535", "U", "t", "-20", "-1280", "800", "38"});
  ASSERT_EQ(neg.Status, TStartupStatus::Ok);
  // The top is the fifth parameter plus the eighth: -20 + 38 = 18. The left is passed on as it
  // stands. With 2147483647 as the fifth, adding 38 would leave the range of int, so the reader
  // already refuses it.
  EXPECT_EQ(PlaceToolWindow(neg.Args).Top, 18);
  EXPECT_EQ(PlaceToolWindow(neg.Args).Left, -1280);
  // The sum that gives the top must not overflow.
  EXPECT_EQ(read({"h", "1", "U", "t", "2147483647", "0", "800", "38"}).Status, TStartupStatus::BadNumber);
}

TEST(ToolStartupRead, TheTokenIsTakenFromTheEnvironmentAndStandsForStar) {
  {
    EnvGuard env(SessionTokenVariable, "envtoken12345678");
    // Taking does two things: it keeps the value for TakenSessionToken() and removes the variable
    // from the environment.
    TakeSessionToken();
    EXPECT_EQ(std::getenv(SessionTokenVariable), nullptr) << "started programs must not inherit it";
    EXPECT_EQ(TakenSessionToken(), "envtoken12345678");
    // The reader touches no environment: a variable set again is not read.
    ::setenv(SessionTokenVariable, "later", 1);
    TArgv a({"h", "27101", "U1", "*", "0", "0", "800", "38"});
    TStartupRead r = ReadToolStartup(a.argc(), a.argv(), TakenSessionToken());
    EXPECT_EQ(r.Args.SessionToken, "envtoken12345678");
    EXPECT_TRUE(r.Args.TokenFromEnvironment);
    // The variable set again is still there after the read, so the reader neither used it nor
    // cleared it.
    EXPECT_STREQ(std::getenv(SessionTokenVariable), "later");
  }
  {
    // Each take takes anew: none set, none kept.
    EnvGuard env(SessionTokenVariable, nullptr);
    // The block before left "envtoken12345678" as the taken token. A take that finds no variable
    // must overwrite it with an empty text, not keep the older one.
    TakeSessionToken();
    EXPECT_EQ(TakenSessionToken(), "");
  }
  struct Case {
    const char* Name;
    std::string Param4, Taken, Token;
    // Tells that the command line said "*", not that a token was found: the second case expects
    // true with an empty token.
    bool FromEnvironment;
  } cases[] = {
      {"a real token on the command line wins", "cmdtoken", "envtoken", "cmdtoken", false},
      {"\"*\" without a taken token is an empty one (the server refuses it)", "*", "", "", true},
  };
  for (const Case& c : cases) {
    TArgv a({"h", "27101", "U1", c.Param4});
    const TToolStartup r = ReadToolStartup(a.argc(), a.argv(), c.Taken).Args;
    EXPECT_EQ(r.SessionToken, c.Token) << c.Name;
    EXPECT_EQ(r.TokenFromEnvironment, c.FromEnvironment) << c.Name;
  }
}

TEST(ToolStartupRead, PlacementBelowTheBarOrCentred) {
  TArgv placed({"h", "27101", "U1", "t", "100", "50", "800", "38"});
  TToolStartup args = ReadToolStartup(placed.argc(), placed.argv(), "").Args;
  TToolPlacement p = PlaceToolWindow(args);
  EXPECT_FALSE(p.Centred);
  // 100 + 38 = 138, so the window starts right under a bar 38 high whose top is at 100. The eighth
  // parameter only moves the top; the height of 600 does not come from the command line.
  EXPECT_EQ(p.Top, 138);
  EXPECT_EQ(p.Left, 50);
  EXPECT_EQ(p.Width, 800);
  EXPECT_EQ(p.Height, 600);
  // The tools that keep their designed height.
  EXPECT_EQ(PlaceToolWindow(args, std::nullopt).Height, std::nullopt);
  // Leaving the height open changes nothing about the top, which still includes the bar's 38.
  EXPECT_EQ(PlaceToolWindow(args, std::nullopt).Top, 138);
  for (std::vector<std::string> params : {std::vector<std::string>{"h", "1", "U", "t"},
                                          std::vector<std::string>{"h", "1", "U", "t", "100", "50", "800", "38", "9"}}) {
    TArgv a(params);
    EXPECT_TRUE(PlaceToolWindow(ReadToolStartup(a.argc(), a.argv(), "").Args).Centred) << params.size();
  }
}

TEST(ClientSeams, EnvironmentMovesThePortsAndTheHome) {
  {
    // All four variables are cleared, so the defaults show whatever the environment of the test
    // run holds. The guards put the old values back at the end of the block.
    EnvGuard p("CASTRA_PORT", nullptr), l("CASTRA_LOG_PORT", nullptr), h("CASTRA_HOME", nullptr),
        k("CASTRA_TOOLS_KEY", nullptr);
    EXPECT_EQ(ServerPort(), 27101);
    EXPECT_EQ(EventLogPort(), 2056);
    EXPECT_EQ(ProgramHome(), "/etc/castra");
    EXPECT_EQ(ToolsKeyPath(), "/etc/castra/tools.pub");
  }
  {
    EnvGuard p("CASTRA_PORT", "31000"), l("CASTRA_LOG_PORT", "31001"), h("CASTRA_HOME", "/tmp/home"),
        k("CASTRA_TOOLS_KEY", "/tmp/tools.pub");
    EXPECT_EQ(ServerPort(), 31000);
    EXPECT_EQ(EventLogPort(), 31001);
    EXPECT_EQ(ProgramHome(), "/tmp/home");
    EXPECT_EQ(ToolsKeyPath(), "/tmp/tools.pub");
  }
  // A value that is not wholly a number from 1 to 65535 falls back to the default port instead of
  // failing. "12 " is refused for its trailing blank, not read as 12.
  for (const char* bad : {"", "port", "0", "65536", "-5", "12 "}) {
    EnvGuard p("CASTRA_PORT", bad);
    EXPECT_EQ(ServerPort(), 27101) << "'" << bad << "'";
  }
}

// The start-up checks against the real server, with the event log caught.
class ToolStart : public SharedServer {
 protected:
  void SetUp() override {
    sender_ = std::make_unique<kovel::TAppEventMsg>(log_.Port(), "127.0.0.1");
    // The sender is enabled before it is registered, so lines logged from then on go to a sender
    // that is ready, aimed at the catcher's port.
    sender_->EnableSender();
    kovel::SetEventLogSender(sender_.get());
  }
  void TearDown() override {
    // Unregistered first: the global pointer must not outlive the sender, which is destroyed with
    // the fixture.
    kovel::SetEventLogSender(nullptr);
    sender_->DisableSender();
  }
  std::string Port() const { return std::to_string(server_->Port()); }

  // Declared before sender_, so it is destroyed after it and the catcher outlasts the sender that
  // writes to it.
  castra_test::EventLogCatcher log_;
  std::unique_ptr<kovel::TAppEventMsg> sender_;
};

TEST_F(ToolStart, MissingCommandLineGivesBox001WithoutARequest) {
  for (std::vector<std::string> params : {std::vector<std::string>{}, std::vector<std::string>{"127.0.0.1"},
                                          std::vector<std::string>{"127.0.0.1", "notaport", "U1", "t"}}) {
    TArgv a(params);
    TToolStart s = StartTool(a.argc(), a.argv(), "ProbeTool", "");
    // Too few parameters and a port that is no number end in the same code and the same box text;
    // the caller cannot tell them apart.
    EXPECT_EQ(s.Code, TToolStartCode::ParamError) << params.size();
    EXPECT_EQ(s.BoxText, "単独では起動できません。Farrow から起動してください (ProbeTool-FormCreate-001)");
  }
  EXPECT_TRUE(log_.WaitFor("FormCreate:*ERROR* param error"));
}

TEST_F(ToolStart, StaleTokenGivesBox002AndLogsOnlyItsBeginning) {
  TArgv a({"127.0.0.1", Port(), "U1", "*", "100", "50", "800", "38"});
  TToolStart s = StartTool(a.argc(), a.argv(), "ProbeTool", "abcdef0123456789");
  EXPECT_EQ(s.Code, TToolStartCode::SessionError);
  EXPECT_EQ(s.BoxText,
            "ログインされていません。アプリケーションを起動しなおしてください (ProbeTool-FormCreate-002)");
  // Waiting here matters for the loop below: without a line received, a search for the token in
  // the lines would pass with nothing looked at.
  ASSERT_TRUE(log_.WaitFor("FormCreate:*ERROR* session not found, token = abcdef"));
  for (const std::string& line : log_.Lines()) {
    // Six characters of the token may be logged. The seventh, as in "abcdef0", must not follow
    // them in any line caught.
    EXPECT_EQ(line.find("abcdef0"), std::string::npos) << line;
  }
  // Two or three parameters: an empty token, refused the same way.
  TArgv two({"127.0.0.1", Port()});
  // The taken token is handed over here too, but it stands in only for "*". With no fourth
  // parameter the token stays empty.
  EXPECT_EQ(StartTool(two.argc(), two.argv(), "ProbeTool", "abcdef0123456789").Code, TToolStartCode::SessionError);
}

TEST_F(ToolStart, LiveTokenFromTheEnvironmentStarts) {
  const std::string token =
      castra_test::ReplyNode(server_->Call("SESSION", "CreateSession"), "SessionToken");
  // The later comparison needs a real token from the server, so the test stops here without one.
  ASSERT_FALSE(token.empty());
  TArgv a({"127.0.0.1", Port(), "U1", "*", "100", "50", "800", "38"});
  TToolStart s = StartTool(a.argc(), a.argv(), "ProbeTool", token);
  ASSERT_EQ(s.Code, TToolStartCode::Ok) << s.BoxText;
  EXPECT_EQ(s.BoxText, "");
  // The "*" has been replaced by the taken token in the arguments the tool goes on with.
  EXPECT_EQ(s.Args.SessionToken, token);
  EXPECT_EQ(s.Args.UID, "U1");
  // The test logs the start itself, once StartTool has returned Ok.
  LogToolStarted("ProbeTool", s.Args.UID);
  EXPECT_TRUE(log_.WaitFor("FormCreate:ProbeTool start.. UserUID = U1"));
  // A hand-made command line with the token itself works too.
  TArgv b({"127.0.0.1", Port(), "U1", token});
  // Nothing was taken this time, so the start rests on the fourth parameter alone; four parameters
  // are enough, without a placement.
  EXPECT_EQ(StartTool(b.argc(), b.argv(), "ProbeTool", "").Code, TToolStartCode::Ok);
}

}  // namespace
