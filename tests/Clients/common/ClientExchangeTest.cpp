// The server link of the client programs: its failure texts, its log
// line for a request that got no reply, a silent link, Cancel.
// Replies a sound server never gives come from a listener whose handler
// answers as each case needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <chrono>
#include <thread>

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ScriptRequests.h"
#include "Clients/common/ServerLink.h"
#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"
#include "kovel/KOVELCancel.h"
#include "ClientTestSupport.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

using namespace castra::client;
using namespace client_test;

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
    const char* clientText;  // the client programs' failure text
    const char* plainText;   // the reply's ErrorText unescaped
  } cases[] = {
      {"Ok", true, "", ""},
      {"Fail", false, "Command failed, SessionToken not found", "SessionToken not found"},
      {"Escaped", false, "Command failed, a@#60;b@#62;", "a<b>"},
      {"LowerCase", false, "Command failed, ", ""},
      {"NoResult", false, "Command failed, ", ""},
  };
  const TServerLink link("127.0.0.1", server_->Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const TRequestOutcome o = Ask(link, kovel::TSubRequest("TEST", c.command));
    EXPECT_EQ(o.Ok, c.ok);
    EXPECT_TRUE(o.Answered);
    EXPECT_EQ(o.Error, c.clientText);
    EXPECT_EQ(o.ServerError, c.plainText);
    EXPECT_EQ(o.UsedDB, c.ok ? "DB1" : "");
  }
}

TEST_F(ScriptedReplies, TransportFailuresKeepTheirTextsAndAreLogged) {
  castra_test::EventLogCatcher log;
  kovel::TAppEventMsg sender(log.Port(), "127.0.0.1");
  sender.EnableSender();
  kovel::SetEventLogSender(&sender);
  SetServerLinkModule("Mulgrave");

  castra_test::ClosedTcpPort nobody;
  const int closed = nobody.Port();

  // A listener without a handler answers "E1".
  kovel::TKOVELServer bare(0, "127.0.0.1");
  struct Case {
    TServerLink Link;
    const char* Text;
  } cases[] = {
      {{"127.0.0.1", closed}, "could not open socket(client)"},
      {{"127.0.0.1", bare.Port()}, "KOVELClient: SendMessage() error, result = -6"},
      {{"127.0.0.1", bare.Port(), TExchange::Agent}, "KOVELClient: SendMessageUTF8() error, result = -6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRequestOutcome o = CertifySession(c.Link, "tok");
    EXPECT_FALSE(o.Ok);
    EXPECT_FALSE(o.Answered);
    EXPECT_FALSE(o.Cancelled());
    EXPECT_EQ(o.Error, c.Text);
    // Under the program's name, saying what went where.
    EXPECT_TRUE(log.WaitFor("SendRequest:*ERROR* SESSION CertifyUpdateSession to 127.0.0.1:" +
                            std::to_string(c.Link.Port()) + ": " + c.Text));
  }
  bare.Destroy();
  // A failure the server answered is the program's to tell, and a silent
  // link (the command library's) tells nothing; the failure of a link that
  // logs, last, marks the end of what came.
  const size_t before = log.Lines().size();
  const TRequestOutcome answered = Ask({"127.0.0.1", server_->Port()}, kovel::TSubRequest("TEST", "Fail"));
  EXPECT_TRUE(answered.Answered);
  EXPECT_FALSE(answered.Ok);
  TServerLink silent("127.0.0.1", closed);
  EXPECT_EQ(CertifySession(silent.Silent(), "tok").Error, "could not open socket(client)");
  EXPECT_FALSE(DeleteSession({"127.0.0.1", closed}, "tok").Ok);
  ASSERT_TRUE(log.WaitFor("SendRequest:*ERROR* SESSION DeleteSession to 127.0.0.1:" + std::to_string(closed)));
  EXPECT_EQ(log.Lines().size(), before + 1);

  SetServerLinkModule("");
  kovel::SetEventLogSender(nullptr);
  sender.DisableSender();
}

TEST(ServerLink, CancelStopsTheRequestInFlightAndEveryLaterOne) {
  // The product's minute of answer wait: only the Cancel ends this early,
  // however late a loaded machine lets the stopper run.
  kovel::TKOVELClientWaits waits = kovel::GetKOVELClientWaits();
  waits.AnswerWaitMs = 60000;
  kovel::SetKOVELClientWaits(waits);
  castra_test::SilentPeer silent;
  ASSERT_TRUE(silent.Ok());

  kovel::TKOVELCancel cancel;
  TServerLink link("127.0.0.1", silent.Port());
  link.CancelWith(&cancel);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto list = SelectAllScript(link);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_FALSE(list.Ok);
  EXPECT_TRUE(list.Cancelled());
  EXPECT_EQ(list.Error, CancelledText);
  EXPECT_LT(took, std::chrono::seconds(30)) << "ended by the Cancel, not by the answer wait";
  // Later requests of the link are not sent at all.
  EXPECT_TRUE(CertifySession(link, "tok").Cancelled());
  UseShortClientWaits();
}

TEST(ErrorCodeSuffix, JoinsTheThreeTexts) {
  EXPECT_EQ(NVErrorCodeSuffix("Mulgrave", "FormCreate", "001"), " (Mulgrave-FormCreate-001)");
}

}  // namespace
