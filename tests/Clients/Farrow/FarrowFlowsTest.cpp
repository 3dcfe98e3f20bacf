// Farrow's flows without a window, against the real server: the login
// with the tool bar's reads, the keep-alive, and the password change. Each
// runs its steps in one runner call, names each step, ends at the step
// that failed with the server's words, and stops at Cancel within a second
// against a server that takes the connection and never answers. A stop
// after the request reached the server (the relay holds the reply) says
// that the server may have carried it out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "Farrow/FarrowFixture.h"
#include "Clients/Farrow/FarrowFlows.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "support/CancelKeys.h"
#include "support/BusyCancel.h"
#include "support/SessionCalls.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

namespace {

using castra::ui::TRequestRunner;
using farrow::TFlowOutcome;
using TKind = farrow::TFlowOutcome::TKind;

class FarrowFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new farrow_test::FarrowServer({
        {"flow", {{"Permission/AdminTask", "Yes"}, {"Permission/Vesper", "Yes"}}},
        {"pwflow", {}},
        {"pwheld", {}},
    });
  }
  static void TearDownTestSuite() { delete server_; }
  static castra_test::CastraServer& Server() { return server_->Server(); }

  static farrow::TLogin At(int Port, const std::string& LoginName = "") {
    farrow::TLogin login;
    login.Host = "127.0.0.1";
    login.Port = Port;
    login.LoginName = LoginName;
    return login;
  }
  // The step texts the runner showed, in order.
  QStringList& Steps(TRequestRunner& Runner) {
    QObject::connect(&Runner, &TRequestRunner::StepShown, [this](const QString& Text) { steps_ << Text; });
    return steps_;
  }

  QStringList steps_;
  static farrow_test::FarrowServer* server_;
};

farrow_test::FarrowServer* FarrowFlows::server_ = nullptr;

TEST_F(FarrowFlows, TheLoginReadsWhatTheBarNeedsInOneWait) {
  TRequestRunner runner(nullptr);
  QStringList& steps = Steps(runner);
  farrow::TLogin login = At(Server().Port(), "flow");
  const TFlowOutcome out = farrow::TLoginFlow().Run(runner, login, "flow-pass");
  ASSERT_TRUE(out.Ok()) << out.Step << ": " << out.Error;
  EXPECT_EQ(login.UID, "F1");
  EXPECT_EQ(login.SessionToken.size(), 16u);
  EXPECT_FALSE(login.LoginTimeStamp.empty());
  ASSERT_TRUE(login.Bar.Read);
  ASSERT_TRUE(login.Bar.Server.Ok);
  EXPECT_FALSE(login.Bar.Server.Value.ProgramFolder.empty());
  ASSERT_TRUE(login.Bar.User.Ok);
  EXPECT_TRUE(login.Bar.User.Value.Allows("Vesper"));
  EXPECT_FALSE(login.Bar.User.Value.Allows("Cadwin"));
  EXPECT_TRUE(castra::client::CertifySession(login.Link(), login.SessionToken).Ok);
  QApplication::processEvents();  // the step texts come queued
  EXPECT_EQ(steps, QStringList({"ログインしています...", "サーバー情報を取得しています...", "ユーザー情報を取得しています..."}));
}

TEST_F(FarrowFlows, EachFlowEndsAtTheStepTheServerRefused) {
  struct TCase {
    const char* Name;
    std::function<TFlowOutcome(TRequestRunner&)> Run;
    const char* Step;
  } cases[] = {
      {"wrong password: the login itself",
       [](TRequestRunner& R) {
         farrow::TLogin login = At(Server().Port(), "flow");
         const TFlowOutcome out = farrow::TLoginFlow().Run(R, login, "wrong");
         EXPECT_FALSE(login.Bar.Read) << "nothing is read without a login";
         EXPECT_TRUE(login.SessionToken.empty());
         return out;
       },
       farrow::TLoginFlow::LoginStep},
      {"a user record that is missing: the server read, the user not",
       [](TRequestRunner& R) {
         farrow::TLogin login = At(Server().Port(), "ghost");
         login.UID = "NO-SUCH-UID";
         const TFlowOutcome out = farrow::TLoginFlow().ReadBar(R, login);
         EXPECT_TRUE(login.Bar.Server.Ok);
         EXPECT_FALSE(login.Bar.User.Ok);
         EXPECT_TRUE(login.Bar.User.Answered);
         return out;
       },
       farrow::TLoginFlow::UserStep},
      {"a record locked by someone else: checked and encoded, not stored",
       [](TRequestRunner& R) {
         farrow::TLogin login = At(Server().Port(), "pwflow");
         login.UID = "F2";
         farrow::TPasswordFlow flow(login);
         bool matches = false;
         EXPECT_TRUE(flow.Check(R, "pwflow-pass", matches).Ok());
         EXPECT_TRUE(matches);
         EXPECT_TRUE(castra::client::LockUser(login.Link(), "someone-else", "F2", "").Ok);
         const TFlowOutcome out = flow.Store(R, "never-stored");
         EXPECT_TRUE(castra::client::UnlockUser(login.Link(), "someone-else", "F2", "", true).Ok);
         EXPECT_FALSE(castra::client::LoginUser(login.Link(), "pwflow", "never-stored", "Farrow").Ok);
         return out;
       },
       farrow::TPasswordFlow::ReplaceStep},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    const TFlowOutcome out = c.Run(runner);
    EXPECT_EQ(out.Kind, TKind::Failed);
    EXPECT_EQ(out.Step, c.Step);
    EXPECT_EQ(out.Error.rfind("Command failed, ", 0), 0u) << out.Error;
  }
}

TEST_F(FarrowFlows, ThePasswordChangeChecksThenStoresTheNewPassword) {
  TRequestRunner runner(nullptr);
  farrow::TLogin login = At(Server().Port(), "pwflow");
  login.UID = "F2";
  {
    // A wrong current password is no failure: it does not match.
    farrow::TPasswordFlow flow(login);
    bool matches = true;
    EXPECT_TRUE(flow.Check(runner, "not-it", matches).Ok());
    EXPECT_FALSE(matches);
    const TFlowOutcome refused = flow.Store(runner, "anything");
    EXPECT_EQ(refused.Kind, TKind::Failed) << "nothing is stored without a matching check";
  }
  QStringList& steps = Steps(runner);
  farrow::TPasswordFlow flow(login);
  bool matches = false;
  ASSERT_TRUE(flow.Check(runner, "pwflow-pass", matches).Ok());
  ASSERT_TRUE(matches);
  const TFlowOutcome stored = flow.Store(runner, "pwflow-new");
  ASSERT_TRUE(stored.Ok()) << stored.Step << ": " << stored.Error;
  QApplication::processEvents();
  EXPECT_EQ(steps, QStringList({"ユーザー情報を取得しています...", "パスワードを確認しています...",
                                "パスワードを変換しています...", "パスワードを保存しています..."}));
  EXPECT_FALSE(castra::client::LoginUser(login.Link(), "pwflow", "pwflow-pass", "Farrow").Ok);
  EXPECT_TRUE(castra::client::LoginUser(login.Link(), "pwflow", "pwflow-new", "Farrow").Ok);
  // The rest of the record stays as it was.
  const auto after = castra::client::GetUser(login.Link(), "F2");
  ASSERT_TRUE(after.Ok);
  EXPECT_EQ(after.Value.LoginName(), "pwflow");

  // Back, so the suite's other cases find the first password.
  farrow::TPasswordFlow back(login);
  ASSERT_TRUE(back.Check(runner, "pwflow-new", matches).Ok());
  ASSERT_TRUE(matches);
  ASSERT_TRUE(back.Store(runner, "pwflow-pass").Ok());
}

TEST_F(FarrowFlows, TheKeepAliveTellsAKeptSessionFromAnUnknownOneAndALostServer) {
  const std::string token = session_test::NewSession(Server(), {{"LoginName", "keeper"}});
  struct TCase {
    const char* Name;
    int Port;
    std::string Token;
    castra::client::TSessionState State;
  } cases[] = {
      {"kept", Server().Port(), token, castra::client::TSessionState::Certified},
      {"unknown", Server().Port(), "no-such-token", castra::client::TSessionState::Unknown},
      {"no server", castra_test::FreeTcpPort(), token, castra::client::TSessionState::Failed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    QStringList& steps = Steps(runner);
    farrow::TLogin login = At(c.Port, "keeper");
    login.SessionToken = c.Token;
    castra::client::TSessionState state{};
    std::string error;
    EXPECT_TRUE(farrow::TKeepAliveFlow().Run(runner, login, state, error).Ok());
    EXPECT_EQ(state, c.State);
    EXPECT_EQ(error.empty(), c.State == castra::client::TSessionState::Certified) << error;
    QApplication::processEvents();
    EXPECT_TRUE(steps.isEmpty()) << "the keep-alive shows no step of its own";
  }
}

TEST_F(FarrowFlows, CancelEndsAStepThatNeverGetsItsAnswer) {
  castra_test::SilentPeer silent;
  struct TCase {
    const char* Name;
    std::function<TFlowOutcome(TRequestRunner&)> Run;
    const char* Step;
  } cases[] = {
      {"login",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(silent.Port(), "flow");
         return farrow::TLoginFlow().Run(R, login, "flow-pass");
       },
       farrow::TLoginFlow::LoginStep},
      {"the bar's reads",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(silent.Port(), "flow");
         login.UID = "F1";
         const TFlowOutcome out = farrow::TLoginFlow().ReadBar(R, login);
         EXPECT_EQ(login.Bar.Server.Error, castra::client::CancelledText);
         return out;
       },
       farrow::TLoginFlow::ServerStep},
      {"keep-alive",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(silent.Port(), "flow");
         login.SessionToken = "whatever";
         castra::client::TSessionState state{};
         std::string error;
         return farrow::TKeepAliveFlow().Run(R, login, state, error);
       },
       farrow::TKeepAliveFlow::Step},
      {"password check",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(silent.Port(), "pwflow");
         login.UID = "F2";
         farrow::TPasswordFlow flow(login);
         bool matches = true;
         const TFlowOutcome out = flow.Check(R, "pwflow-pass", matches);
         EXPECT_FALSE(matches);
         return out;
       },
       farrow::TPasswordFlow::ReadStep},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    castra_test::BusyCancel cancel;
    const TFlowOutcome out = c.Run(runner);
    ASSERT_TRUE(cancel.Pressed()) << "no busy box with Cancel";
    EXPECT_LT(cancel.SincePress(), castra_test::kCancelEndsWithinMs) << "Cancel ends the wait";
    EXPECT_EQ(out.Kind, TKind::Cancelled);
    EXPECT_EQ(out.Step, c.Step);
    EXPECT_EQ(out.Error, castra::client::CancelledText);
  }
}

TEST_F(FarrowFlows, AKeepAliveThatComesWhileTheProgramWaitsRunsNothing) {
  castra_test::SilentPeer silent;
  TRequestRunner runner(nullptr);
  farrow::TLogin login = At(silent.Port(), "flow");
  login.SessionToken = "whatever";
  TFlowOutcome tick;
  castra::client::TSessionState state = castra::client::TSessionState::Certified;
  std::string error = "untouched";
  // The tick comes from the event loop of the login's wait; Cancel ends
  // that wait once the tick has run.
  std::unique_ptr<castra_test::BusyCancel> cancel;
  QTimer::singleShot(100, [&] {
    tick = farrow::TKeepAliveFlow().Run(runner, login, state, error);
    cancel = std::make_unique<castra_test::BusyCancel>();
  });
  farrow::TLogin other = login;
  EXPECT_EQ(farrow::TLoginFlow().Run(runner, other, "x").Kind, TKind::Cancelled);
  EXPECT_EQ(tick.Kind, TKind::Busy);
  EXPECT_EQ(tick.Step, "");
}

TEST_F(FarrowFlows, AStopAfterTheRequestReachedTheServerMayHaveRunAndTheStoreIsReadBack) {
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  struct TCase {
    const char* Name;
    std::function<TFlowOutcome(TRequestRunner&)> Run;
    const char* Step;
  } cases[] = {
      {"login: a session may have been opened",
       [&](TRequestRunner& R) {
         relay.HoldReplies(true);
         farrow::TLogin login = At(relay.Port(), "flow");
         const TFlowOutcome out = farrow::TLoginFlow().Run(R, login, "flow-pass");
         EXPECT_TRUE(login.SessionToken.empty());
         return out;
       },
       farrow::TLoginFlow::LoginStep},
      {"the user's record after the server's information",
       [&](TRequestRunner& R) {
         relay.HoldRepliesAfter(1);
         farrow::TLogin login = At(relay.Port(), "flow");
         login.UID = "F1";
         const TFlowOutcome out = farrow::TLoginFlow().ReadBar(R, login);
         EXPECT_TRUE(login.Bar.Server.Ok);
         EXPECT_TRUE(login.Bar.User.Cancelled());
         EXPECT_FALSE(login.Bar.User.Value.Allows("Vesper")) << "nothing is allowed from a stopped read";
         return out;
       },
       farrow::TLoginFlow::UserStep},
      {"the new password: stored, as the record read back shows",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(relay.Port(), "pwheld");
         login.UID = "F3";
         farrow::TPasswordFlow flow(login);
         bool matches = false;
         EXPECT_TRUE(flow.Check(R, "pwheld-pass", matches).Ok());
         EXPECT_TRUE(matches);
         relay.HoldRepliesAfter(1);  // the encoding is answered, the store held
         const TFlowOutcome out = flow.Store(R, "pwheld-new");
         bool stored = false;
         EXPECT_TRUE(flow.ReadStored(R, stored).Ok());
         EXPECT_TRUE(stored);
         EXPECT_TRUE(castra::client::LoginUser({"127.0.0.1", Server().Port()}, "pwheld", "pwheld-new", "Farrow").Ok);
         return out;
       },
       farrow::TPasswordFlow::ReplaceStep},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    // Cancel once the server has answered, then the replies pass again.
    castra_test::CancelKeys cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    const TFlowOutcome out = c.Run(runner);
    EXPECT_EQ(out.Kind, TKind::Cancelled);
    EXPECT_EQ(out.Step, c.Step);
    EXPECT_TRUE(out.MayHaveRun);
    relay.HoldReplies(false);
  }
}

TEST_F(FarrowFlows, AStopBeforeTheServerTookTheRequestRanNothing) {
  castra_test::SilentPeer silent;
  TRequestRunner runner(nullptr);
  castra_test::BusyCancel cancel;
  farrow::TLogin login = At(silent.Port(), "flow");
  const TFlowOutcome out = farrow::TLoginFlow().Run(runner, login, "flow-pass");
  ASSERT_TRUE(cancel.Pressed()) << "no busy box with Cancel";
  EXPECT_EQ(out.Kind, TKind::Cancelled);
  EXPECT_FALSE(out.MayHaveRun) << "the silent peer never took the request";
}

}  // namespace
