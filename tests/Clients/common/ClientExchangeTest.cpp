// The client forms of the request exchange and the one-call wrappers.
// Replies a sound server never gives come from a listener whose handler
// answers as each case needs; the wrappers talk to the real server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/UserCalls.h"
#include "Clients/common/ClientRequests.h"
#include "ClientTestSupport.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

using namespace castra::client;
using namespace client_test;
using castra_test::ReplyNode;
using castra_test::ReplyResult;

namespace {

// A listener whose reply is picked by the request's Command.
class ScriptedReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    UseShortClientWaits();
    server_ = std::make_unique<kovel::TKOVELServer>(0, "127.0.0.1");
    server_->SetServiceHandler([](void*, kovel::Lines& In, kovel::Lines& Out, const std::string&) {
      pugi::xml_document doc;
      kovel::LoadLines(doc, In);
      const std::string command = kovel::GetPathText(doc, "Request/Command");
      kovel::BuildReplySkel(kovel::GetPathText(doc, "Header/MsgID"), Out);
      if (command == "Ok") {
        kovel::SetReplyResult(Out, "Success", "", "");
        kovel::AddReplyNode("UsedDB", "DB1", Out);
      } else if (command == "Fail") {
        kovel::SetReplyResult(Out, "Fail", "SessionToken not found", "ERR01001");
      } else if (command == "Escaped") {
        kovel::SetReplyResult(Out, "Fail", kovel::XmtReplaceXMLText("a<b>", true), "ERR01001");
      } else if (command == "LowerCase") {
        kovel::SetReplyResult(Out, "success", "", "");
        kovel::AddReplyNode("UsedDB", "DB1", Out);
      } else if (command == "NoResult") {
        pugi::xml_document r;
        kovel::LoadLines(r, Out);
        kovel::FindPath(r, "Reply").remove_child("Result");
        Out = kovel::SaveLines(r);
      }
    });
  }
  void TearDown() override { server_->Destroy(); }

  std::unique_ptr<kovel::TKOVELServer> server_;
};

TEST_F(ScriptedReplies, OnlyAnExactSuccessSucceeds) {
  struct Case {
    const char* command;
    bool ok;
    const char* clientText;  // the client form's error text
    const char* serverText;  // the protocol library's
  } cases[] = {
      {"Ok", true, "", ""},
      {"Fail", false, "Command failed, SessionToken not found", "SessionToken not found"},
      {"Escaped", false, "Command failed, a@#60;b@#62;", "a@#60;b@#62;"},
      {"LowerCase", false, "Command failed, ", ""},
      {"NoResult", false, "Command failed, ", ""},
  };
  for (const Case& c : cases) {
    for (bool crypt : {true, false}) {
      kovel::Lines request, reply;
      kovel::BuildCmdSkel("TEST", c.command, request, false);
      std::string usedDB = "stale", error = "stale";
      EXPECT_EQ(PerformKOVELCmd(nullptr, "127.0.0.1", server_->Port(), request, reply, usedDB, error, crypt), c.ok)
          << c.command;
      EXPECT_EQ(error, c.clientText) << c.command;
      EXPECT_EQ(usedDB, c.ok ? "DB1" : "") << c.command;
      EXPECT_FALSE(reply.empty()) << "the reply is kept: " << c.command;

      // The Ex form with no server object and the agent form answer alike.
      error = "stale";
      EXPECT_EQ(PerformKOVELCmdEx(nullptr, "127.0.0.1", server_->Port(), request, reply, usedDB, error, crypt,
                                  nullptr),
                c.ok);
      EXPECT_EQ(error, c.clientText) << c.command;
      error = "stale";
      EXPECT_EQ(PerformAgentCmdEx(nullptr, "127.0.0.1", server_->Port(), request, reply, usedDB, error, crypt,
                                  nullptr),
                c.ok);
      EXPECT_EQ(error, c.clientText) << c.command;

      kovel::PerformKOVELCmd(nullptr, "127.0.0.1", server_->Port(), request, reply, usedDB, error, crypt);
      EXPECT_EQ(error, c.serverText) << c.command;
    }
  }
}

TEST_F(ScriptedReplies, TransportFailuresKeepTheirOwnTexts) {
  kovel::Lines request, reply;
  kovel::BuildCmdSkel("TEST", "Fail", request, false);
  std::string usedDB, error;
  // A reply left from an earlier call is not taken for this call's.
  ASSERT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", server_->Port(), request, reply, usedDB, error, true));
  ASSERT_FALSE(reply.empty());
  const int closed = castra_test::FreeTcpPort();
  EXPECT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", closed, request, reply, usedDB, error, true));
  EXPECT_EQ(error, "could not open socket(client)");
  EXPECT_TRUE(reply.empty());

  // A listener without a handler answers "E1".
  kovel::TKOVELServer bare(0, "127.0.0.1");
  EXPECT_FALSE(PerformKOVELCmd(nullptr, "127.0.0.1", bare.Port(), request, reply, usedDB, error, true));
  EXPECT_EQ(error, "KOVELClient: SendMessage() error, result = -6");
  EXPECT_FALSE(PerformAgentCmdEx(nullptr, "127.0.0.1", bare.Port(), request, reply, usedDB, error, true, nullptr));
  EXPECT_EQ(error, "KOVELClient: SendMessageUTF8() error, result = -6");
  bare.Destroy();
}

TEST(ErrorCodeSuffix, JoinsTheThreeTexts) {
  EXPECT_EQ(NVErrorCodeSuffix("Mulgrave", "FormCreate", "001"), " (Mulgrave-FormCreate-001)");
}

// The wrappers against the real server's SESSION and BASIC.
using SessionWrappers = SharedServer;

TEST_F(SessionWrappers, CertifyAcceptsALiveTokenOnly) {
  const std::string token = ReplyNode(server_->Call("SESSION", "CreateSession"), "SessionToken");
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(NVCertifySession("127.0.0.1", server_->Port(), token));
  EXPECT_FALSE(NVCertifySession("127.0.0.1", server_->Port(), "0123456789abcdef"));
  EXPECT_FALSE(NVCertifySession("127.0.0.1", server_->Port(), ""));
  ASSERT_EQ(ReplyResult(server_->Call("SESSION", "DeleteSession", {{"SessionToken", token}})), "Success");
  EXPECT_FALSE(NVCertifySession("127.0.0.1", server_->Port(), token)) << "a stale token";
  EXPECT_FALSE(NVCertifySession("127.0.0.1", castra_test::FreeTcpPort(), token));
}

TEST_F(SessionWrappers, RemoteEncodingMatchesTheLocalOne) {
  std::string expected, encoded = "unchanged";
  ASSERT_TRUE(kovel::NVEncodeString("secret", expected));
  ASSERT_TRUE(NVRemoteEncodeString("127.0.0.1", server_->Port(), "secret", encoded));
  EXPECT_EQ(encoded, expected);
  encoded = "unchanged";
  EXPECT_FALSE(NVRemoteEncodeString("127.0.0.1", castra_test::FreeTcpPort(), "secret", encoded));
  EXPECT_EQ(encoded, "unchanged");
}

// Login and logout need USER and its database.
class LoginWrappers : public user_test::UserServerFixture {};

TEST_F(LoginWrappers, LoginFillsTheVarsOnlyOnSuccess) {
  std::string pw;
  ASSERT_TRUE(kovel::NVEncodeString("user1-pass", pw));
  Create(user_test::UserDoc("U1", "user1", {{"Login/EncryptedPassword", pw}}));
  const int port = server_->Port();

  std::string uid = "-", name = "-", token = "-", stamp = "-", prev = "-";
  EXPECT_FALSE(NVLoginUser("127.0.0.1", port, "user1", "wrong", "Farrow", uid, name, token, stamp, prev));
  EXPECT_EQ(uid + name + token + stamp + prev, "-----");

  ASSERT_TRUE(NVLoginUser("127.0.0.1", port, "user1", "user1-pass", "Farrow", uid, name, token, stamp, prev));
  EXPECT_EQ(uid, "U1");
  EXPECT_EQ(name, "user1");
  EXPECT_EQ(token.size(), 16u);
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(prev, "");
  EXPECT_TRUE(NVCertifySession("127.0.0.1", port, token));

  EXPECT_TRUE(NVLogoutUser("127.0.0.1", port, "user1", token));
  EXPECT_FALSE(NVCertifySession("127.0.0.1", port, token));
  EXPECT_FALSE(NVLogoutUser("127.0.0.1", castra_test::FreeTcpPort(), "user1", token));
}

}  // namespace
