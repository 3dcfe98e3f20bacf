// The request call path: in-process versus TCP, the reply's result, and
// the failures that the call functions turn into error texts.
#include <chrono>
#include <string>

#include "TransportSupport.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelCall.h"

namespace kovel::test {
namespace {

class KovelCallTest : public TransportFixture {};

// Which hosts take the in-process path: the handler then runs without a
// sender and without a peer address.
TEST_F(KovelCallTest, InProcessForThisHostOnly) {
  TKOVELServer second(0, "127.0.0.2");
  second.SetServiceHandler(EchoHandler(log_));
  struct Case {
    std::string host;
    int port;
    bool withService;
    bool inProcess;
  } cases[] = {
      {"LocalHost", 1, true, true},  // the port is not used in-process
      {"localhost", 1, true, true},
      {"127.0.0.1", 1, true, true},
      {XmtGetHostName(), 1, true, true},
      {"127.0.0.2", second.Port(), true, false},
      {"127.0.0.1", port(), false, false},
      {"localhost", port(), false, false},
  };
  for (const auto& c : cases) {
    for (bool agent : {false, true}) {
      SCOPED_TRACE(c.host + (c.withService ? " with service" : "") + (agent ? " agent" : ""));
      Lines req = MakeRequest("Echo", "call"), reply;
      std::string usedDB, errorText;
      auto perform = agent ? &PerformAgentCmdEx : &PerformKOVELCmdEx;
      ASSERT_TRUE(perform(nullptr, c.host, c.port, req, reply, usedDB, errorText, true,
                          c.withService ? server_.get() : nullptr))
          << errorText;
      EXPECT_EQ(usedDB, "DB1");
      EXPECT_EQ(GetReplyNode("Echo", reply), "call");
      std::lock_guard<std::mutex> lock(log_->mu);
      EXPECT_EQ(log_->sawSender, !c.inProcess);
      EXPECT_EQ(log_->peer.empty(), c.inProcess);
    }
  }
}

// Without a handler the in-process path is not taken; the call goes over
// TCP and the listener answers "E1".
TEST_F(KovelCallTest, NoHandlerFallsBackToTCP) {
  server_->SetServiceHandler(nullptr);
  Lines req = MakeRequest("Echo"), reply;
  std::string usedDB = "old", errorText;
  EXPECT_FALSE(PerformKOVELCmdEx(nullptr, "localhost", port(), req, reply, usedDB, errorText,
                                 false, server_.get()));
  EXPECT_EQ(errorText, "KOVELClient: SendMessage() error, result = -6");
  EXPECT_EQ(usedDB, "");
}

TEST_F(KovelCallTest, ReplyResults) {
  struct Case {
    const char* command;
    bool ok;
    const char* errorText;
  } cases[] = {
      {"Echo", true, ""},
      {"LowerCase", false, ""},           // "success" is not "Success"
      {"Fail", false, "bad @#60;thing@#62;"},  // left escaped
  };
  for (const auto& c : cases) {
    for (bool inProcess : {false, true}) {
      SCOPED_TRACE(std::string(c.command) + (inProcess ? " in-process" : " TCP"));
      Lines req = MakeRequest(c.command), reply;
      std::string usedDB, errorText;
      bool ok = PerformKOVELCmdEx(nullptr, "127.0.0.1", port(), req, reply, usedDB, errorText,
                                  true, inProcess ? server_.get() : nullptr);
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(errorText, c.errorText);
      EXPECT_EQ(usedDB, c.ok ? "DB1" : "");
    }
  }
}

TEST_F(KovelCallTest, FailuresBecomeErrorTexts) {
  // The handler raises: over TCP the listener answers "E7".
  {
    Lines req = MakeRequest("Throw"), reply;
    std::string usedDB, errorText;
    EXPECT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", port(), req, reply, usedDB, errorText,
                                 true));
    EXPECT_EQ(errorText, "KOVELClient: SendMessage() error, result = -13");
  }
  // In-process the exception reaches the call, which reports its message.
  {
    Lines req = MakeRequest("Throw"), reply;
    std::string usedDB, errorText;
    EXPECT_FALSE(PerformKOVELCmdEx(nullptr, "localhost", port(), req, reply, usedDB, errorText,
                                   true, server_.get()));
    EXPECT_EQ(errorText, "handler failed");
  }
  // A listener that refuses the plain commands never answers.
  {
    server_->CryptMessageOnly = true;
    UseShortClientWaits(300);
    Lines req = MakeRequest("Echo"), reply;
    std::string usedDB, errorText;
    EXPECT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", port(), req, reply, usedDB, errorText,
                                 false));
    EXPECT_EQ(errorText, "KOVELClient: SendMessage() error, result = -5");
    EXPECT_FALSE(PerformAgentCmdEx(nullptr, "127.0.0.1", port(), req, reply, usedDB, errorText,
                                   false, nullptr));
    EXPECT_EQ(errorText, "KOVELClient: SendMessageUTF8() error, result = -5");
  }
  // A refused connection costs one attempt and the retry pause.
  {
    const int closedPort = port();
    server_->Destroy();
    Lines req = MakeRequest("Echo"), reply;
    std::string usedDB, errorText;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", closedPort, req, reply, usedDB,
                                 errorText, true));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(errorText, "could not open socket(client)");
    EXPECT_EQ(XmtGetRemoteFile(nullptr, "127.0.0.1", closedPort, "/x", dir_.str("x"), true), -1);
  }
}

TEST_F(KovelCallTest, RemoteFileFunctions) {
  server_->AllowFileUpload = true;
  const std::string content = RandomBytes(70000);
  WriteFile(dir_.str("local.bin"), content);
  for (bool crypt : {false, true}) {
    SCOPED_TRACE(crypt ? "encrypted" : "plain");
    EXPECT_EQ(XmtPutRemoteFile(nullptr, "127.0.0.1", port(), Allowed("r.bin"),
                               dir_.str("local.bin"), crypt),
              0);
    EXPECT_EQ(ReadFile(Allowed("r.bin")), content);
    EXPECT_EQ(XmtGetRemoteFile(nullptr, "127.0.0.1", port(), Allowed("r.bin"), dir_.str("b.bin"),
                               crypt),
              0);
    EXPECT_EQ(ReadFile(dir_.str("b.bin")), content);
    EXPECT_EQ(XmtGetRemoteFile(nullptr, "127.0.0.1", port(), dir_.str("local.bin"),
                               dir_.str("b.bin"), crypt),
              -1);  // outside the allowed folder
  }
}

}  // namespace
}  // namespace kovel::test
