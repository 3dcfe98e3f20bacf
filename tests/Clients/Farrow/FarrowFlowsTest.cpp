// Farrow's flows without a window, against the real server: the login
// with the tool bar's reads, the keep-alive, and the password change. Each
// runs its steps in one runner call, names each step, ends at the step
// that failed with the server's words, and stops at Cancel within a second
// against a server that takes the connection and never answers. A write
// whose reply never came after it reached the server (the relay holds the
// reply; the user stops the wait, the link breaks or the server stops)
// may have been carried out, Cancel or not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Farrow/FarrowFixture.h"
#include "Clients/Farrow/FarrowFlows.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KOVELClient.h"
#include "support/BusyCancel.h"
#include "support/CancelKeys.h"
#include "support/LostReply.h"
#include "support/RefusedWorkers.h"
#include "support/SessionCalls.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

namespace {

using castra::ui::TRequestRunner;
using farrow::TFlowOutcome;
using TSessionState = castra::client::TSessionState;

class FarrowFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new farrow_test::FarrowServer({
        {"flow", {{"Permission/AdminTask", "Yes"}, {"Permission/Vesper", "Yes"}}},
        {"pwflow", {}},
        {"pwheld", {}},
        {"pwcut", {}},
        {"pwstops", {}},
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
  // The login's reply is held until the busy box is due: from then on the
  // box names each step as it starts.
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  relay.HoldReplies(true);
  TRequestRunner runner(nullptr);
  QStringList& steps = Steps(runner);
  QObject::connect(&runner, &TRequestRunner::StepShown, [&] { relay.HoldReplies(false); });
  farrow::TLogin login = At(relay.Port(), "flow");
  const TFlowOutcome out = farrow::TLoginFlow().Run(runner, login, "flow-pass");
  ASSERT_TRUE(out.Done()) << out.Step << ": " << out.Error;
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
    std::string Text = "";  // the failure box's code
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
         const auto checked = flow.Check(R, "pwflow-pass");
         EXPECT_TRUE(checked.Done() && checked.Value);
         EXPECT_TRUE(castra::client::LockUser(login.Link(), "someone-else", "F2", "").Ok);
         const TFlowOutcome out = flow.Store(R, "never-stored");
         EXPECT_TRUE(castra::client::UnlockUser(login.Link(), "someone-else", "F2", "", true).Ok);
         EXPECT_FALSE(castra::client::LoginUser(login.Link(), "pwflow", "never-stored", "Farrow").Ok);
         return out;
       },
       farrow::TPasswordFlow::ReplaceStep, " (Farrow-ChangeMyPassword-004)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    const TFlowOutcome out = c.Run(runner);
    EXPECT_TRUE(out.Failed());
    EXPECT_FALSE(out.MayHaveRun) << "the server answered";
    EXPECT_EQ(out.Step, c.Step);
    EXPECT_EQ(out.Text, c.Text);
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
    const auto checked = flow.Check(runner, "not-it");
    EXPECT_TRUE(checked.Done());
    EXPECT_FALSE(checked.Value);
    const TFlowOutcome refused = flow.Store(runner, "anything");
    EXPECT_TRUE(refused.Failed()) << "nothing is stored without a matching check";
    EXPECT_EQ(refused.Text, " (Farrow-ChangeMyPassword-001)");
  }
  farrow::TPasswordFlow flow(login);
  const auto checked = flow.Check(runner, "pwflow-pass");
  ASSERT_TRUE(checked.Done() && checked.Value);
  const TFlowOutcome stored = flow.Store(runner, "pwflow-new");
  ASSERT_TRUE(stored.Done()) << stored.Step << ": " << stored.Error;
  EXPECT_TRUE(stored.Wrote);
  EXPECT_FALSE(castra::client::LoginUser(login.Link(), "pwflow", "pwflow-pass", "Farrow").Ok);
  EXPECT_TRUE(castra::client::LoginUser(login.Link(), "pwflow", "pwflow-new", "Farrow").Ok);
  // The rest of the record stays as it was.
  const auto after = castra::client::GetUser(login.Link(), "F2");
  ASSERT_TRUE(after.Ok);
  EXPECT_EQ(after.Value.LoginName(), "pwflow");

  // Back, so the suite's other cases find the first password.
  farrow::TPasswordFlow back(login);
  ASSERT_TRUE(back.Check(runner, "pwflow-new").Value);
  ASSERT_TRUE(back.Store(runner, "pwflow-pass").Done());
}

TEST_F(FarrowFlows, TheKeepAliveTellsAKeptSessionFromAnUnknownOneAndALostServer) {
  const std::string token = session_test::NewSession(Server(), {{"LoginName", "keeper"}});
  castra_test::ClosedTcpPort nobody;
  struct TCase {
    const char* Name;
    int Port;
    std::string Token;
    castra::client::TSessionState State;
  } cases[] = {
      {"kept", Server().Port(), token, castra::client::TSessionState::Certified},
      {"unknown", Server().Port(), "no-such-token", castra::client::TSessionState::Unknown},
      {"no server", nobody.Port(), token, castra::client::TSessionState::Failed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestRunner runner(nullptr);
    farrow::TLogin login = At(c.Port, "keeper");
    login.SessionToken = c.Token;
    const auto tick = farrow::TKeepAliveFlow().Run(runner, login);
    EXPECT_TRUE(tick.Done());
    EXPECT_EQ(tick.Value, c.State);
    EXPECT_EQ(tick.Error.empty(), c.State == TSessionState::Certified) << tick.Error;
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
         const auto tick = farrow::TKeepAliveFlow().Run(R, login);
         EXPECT_EQ(tick.Value, TSessionState::Failed) << "a stopped tick tells nothing of the session";
         return TFlowOutcome(tick);
       },
       farrow::TKeepAliveFlow::Step},
      {"password check",
       [&](TRequestRunner& R) {
         farrow::TLogin login = At(silent.Port(), "pwflow");
         login.UID = "F2";
         farrow::TPasswordFlow flow(login);
         const auto out = flow.Check(R, "pwflow-pass");
         EXPECT_FALSE(out.Value);
         return TFlowOutcome(out);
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
    EXPECT_TRUE(out.Cancelled());
    EXPECT_FALSE(out.Busy);
    EXPECT_EQ(out.Step, c.Step);
    EXPECT_EQ(out.Error, castra::client::CancelledText);
  }
}

TEST_F(FarrowFlows, AKeepAliveThatComesWhileTheProgramWaitsRunsNothing) {
  castra_test::SilentPeer silent;
  TRequestRunner runner(nullptr);
  farrow::TLogin login = At(silent.Port(), "flow");
  login.SessionToken = "whatever";
  farrow::TFlowResult<TSessionState> tick;
  // The tick comes from the event loop of the login's wait; Cancel ends
  // that wait once the tick has run.
  std::unique_ptr<castra_test::BusyCancel> cancel;
  QTimer::singleShot(100, [&] {
    tick = farrow::TKeepAliveFlow().Run(runner, login);
    cancel = std::make_unique<castra_test::BusyCancel>();
  });
  farrow::TLogin other = login;
  EXPECT_TRUE(farrow::TLoginFlow().Run(runner, other, "x").Cancelled());
  EXPECT_TRUE(tick.Busy);
  EXPECT_TRUE(tick.Cancelled()) << "skipped: no failure";
  EXPECT_EQ(tick.Step, "");
  EXPECT_TRUE(tick.Error.empty());
}

TEST_F(FarrowFlows, AWriteThatReachedTheServerWithoutItsReplyMayHaveRunAndTheStoreIsReadBack) {
  // The login and the password's store, each carried out by the server and
  // its reply kept away: the user stops the wait, the link breaks, or the
  // server stops and the client's reply wait runs out. Cancel or not, the
  // write may have run; a login says the session it may have opened, and
  // the store, read back, is found stored.
  enum class TLoss { Stopped, LinkCut, ServerStops };
  struct TCase {
    const char* Name;
    TLoss Loss;
    bool Login;  // else the password's store
    const char* User;
    const char* UID;  // as the suite made it
  } cases[] = {
      {"login stopped", TLoss::Stopped, true, "flow", "F1"},
      {"login cut off", TLoss::LinkCut, true, "flow", "F1"},
      {"login, the server stops", TLoss::ServerStops, true, "flow", "F1"},
      {"store stopped", TLoss::Stopped, false, "pwheld", "F3"},
      {"store cut off", TLoss::LinkCut, false, "pwcut", "F4"},
      {"store, the server stops", TLoss::ServerStops, false, "pwstops", "F5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::TcpRelay relay("127.0.0.1", Server().Port());
    TRequestRunner runner(nullptr);
    farrow::TLogin login = At(relay.Port(), c.User);
    std::optional<farrow::TPasswordFlow> flow;
    if (!c.Login) {
      login.UID = c.UID;
      flow.emplace(login);
      const auto checked = flow->Check(runner, QString(c.User) + "-pass");
      ASSERT_TRUE(checked.Done() && checked.Value) << checked.Error;
    }
    std::optional<castra_test::CancelKeys> cancel;
    std::optional<castra_test::LostReply> lost;
    if (c.Loss == TLoss::Stopped) {
      // Cancel once the server has answered, then the replies pass again.
      cancel.emplace([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    } else {
      lost.emplace(relay, Server(), c.Loss == TLoss::ServerStops);
    }
    // A store's encoding is answered, the write held.
    relay.HoldRepliesAfter(c.Login ? 0 : 1);
    const TFlowOutcome out = c.Login ? farrow::TLoginFlow().Run(runner, login, "flow-pass")
                                     : flow->Store(runner, QString(c.User) + "-new");
    if (lost) {
      EXPECT_TRUE(lost->Lost()) << "the reply was never held";
      lost->Answer();
    }
    relay.HoldReplies(false);
    EXPECT_EQ(out.Step, c.Login ? farrow::TLoginFlow::LoginStep : farrow::TPasswordFlow::ReplaceStep);
    EXPECT_TRUE(out.MayHaveRun);
    if (c.Loss == TLoss::Stopped) {
      EXPECT_TRUE(out.Cancelled());
    } else {
      EXPECT_TRUE(out.Unanswered()) << "no Cancel: it may have been done, and is no plain failure";
      EXPECT_EQ(out.Error.rfind("KOVELClient: ", 0), 0u) << out.Error;
      // One line, named by the flow's place.
      const std::string place = c.Login ? "Login: " : "ChangeMyPassword: ";
      ASSERT_EQ(out.LogLines.size(), 1u);
      EXPECT_EQ(out.LogLines[0].rfind(place + out.Step + " got no reply", 0), 0u) << out.LogLines[0];
    }
    if (c.Login) {
      EXPECT_TRUE(login.SessionToken.empty());
      EXPECT_FALSE(login.Bar.Read) << "nothing is read without a login";
      EXPECT_EQ(out.Left, farrow::SessionMayBeOpenText);
    } else {
      EXPECT_EQ(out.Left, "今までのパスワードでログインできない場合は、新しいパスワードを使ってください。");
      const auto back = flow->ReadStored(runner);
      EXPECT_TRUE(back.Done());
      EXPECT_TRUE(back.Value) << "the store was carried out";
      EXPECT_TRUE(castra::client::LoginUser({"127.0.0.1", Server().Port()}, c.User, std::string(c.User) + "-new",
                                            "Farrow")
                      .Ok);
    }
  }
}

TEST_F(FarrowFlows, AStopBeforeTheServerTookTheRequestRanNothing) {
  castra_test::SilentPeer silent;
  TRequestRunner runner(nullptr);
  castra_test::BusyCancel cancel;
  farrow::TLogin login = At(silent.Port(), "flow");
  const TFlowOutcome out = farrow::TLoginFlow().Run(runner, login, "flow-pass");
  ASSERT_TRUE(cancel.Pressed()) << "no busy box with Cancel";
  EXPECT_TRUE(out.Cancelled());
  EXPECT_FALSE(out.MayHaveRun) << "the silent peer never took the request";
  EXPECT_TRUE(out.Left.empty());
}

TEST_F(FarrowFlows, TheLogoutSaysWheneverTheSessionMayStayOpen) {
  // Every end but a done logout may have left the session open, which ends
  // by itself: one stopped, one that went out and got no reply, one the
  // server refused (the user's record locked) or never took (a server that
  // holds the connection and never answers, one that is not there), one
  // for which no thread could be made. A failure's text is the request's
  // error, its log line names the place. The session is the suite's user
  // "flow"'s own, made anew for each case.
  castra_test::TcpRelay relay("127.0.0.1", Server().Port());
  castra_test::SilentPeer silent;
  castra_test::ClosedTcpPort nobody;
  const int closed = nobody.Port();
  const castra::client::TServerLink direct("127.0.0.1", Server().Port());
  enum class TLoss { None, StoppedUnsent, StoppedSent, LinkCut, NeverAnswered, Locked, NoThread };
  struct TCase {
    const char* Name;
    int Port;
    TLoss Loss;
    bool Here;         // without a wait (RunHere)
    bool LoggedOut;    // the server ended the session
    const char* State;  // done, cancelled, unanswered (may have run) or failed
  } cases[] = {
      {"answered", Server().Port(), TLoss::None, false, true, "done"},
      {"answered, without a wait", Server().Port(), TLoss::None, true, true, "done"},
      {"never reached the server", closed, TLoss::None, false, false, "failed"},
      {"never reached the server, without a wait", closed, TLoss::None, true, false, "failed"},
      {"held by a server that never answers", silent.Port(), TLoss::NeverAnswered, false, false, "failed"},
      {"held by a server that never answers, without a wait", silent.Port(), TLoss::NeverAnswered, true, false,
       "failed"},
      {"refused by the server", Server().Port(), TLoss::Locked, false, false, "failed"},
      {"no thread for its wait", Server().Port(), TLoss::NoThread, false, false, "failed"},
      {"stopped before the server took it", silent.Port(), TLoss::StoppedUnsent, false, false, "cancelled"},
      {"stopped once it went out", relay.Port(), TLoss::StoppedSent, false, true, "cancelled"},
      {"the link cut once it went out", relay.Port(), TLoss::LinkCut, false, true, "unanswered"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const farrow::TLogin login = farrow_test::LoggedInThrough(Server(), c.Port, "flow");
    ASSERT_FALSE(login.SessionToken.empty());
    TRequestRunner runner(nullptr);
    std::optional<castra_test::BusyCancel> cancel;
    std::optional<castra_test::LostReply> lost;
    const kovel::TKOVELClientWaits waits = kovel::GetKOVELClientWaits();
    if (c.Loss == TLoss::StoppedUnsent) cancel.emplace();
    if (c.Loss == TLoss::StoppedSent) {
      relay.HoldReplies(true);
      cancel.emplace([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    }
    if (c.Loss == TLoss::LinkCut) {
      lost.emplace(relay, Server(), false);
      relay.HoldReplies(true);
    }
    if (c.Loss == TLoss::NeverAnswered) {
      // Its answer is waited for a few seconds, not a minute.
      kovel::TKOVELClientWaits shorter = waits;
      shorter.AnswerWaitMs = 2000;
      kovel::SetKOVELClientWaits(shorter);
    }
    if (c.Loss == TLoss::Locked) ASSERT_TRUE(castra::client::LockUser(direct, "someone-else", "F1", "").Ok);
    std::optional<castra_test::RefusedWorkers> refused;
    if (c.Loss == TLoss::NoThread) refused.emplace([] { throw std::bad_alloc(); });
    const TFlowOutcome out = c.Here ? farrow::TLogoutFlow().RunHere(runner, login) : farrow::TLogoutFlow().Run(runner, login);
    refused.reset();
    kovel::SetKOVELClientWaits(waits);
    if (c.Loss == TLoss::Locked) EXPECT_TRUE(castra::client::UnlockUser(direct, "someone-else", "F1", "", true).Ok);
    if (lost) EXPECT_TRUE(lost->Lost());
    lost.reset();
    relay.HoldReplies(false);
    if (cancel) EXPECT_TRUE(cancel->Pressed());
    const std::string state = c.State;
    EXPECT_EQ(out.Done(), state == "done");
    EXPECT_EQ(out.Cancelled(), state == "cancelled");
    EXPECT_EQ(out.Unanswered(), state == "unanswered");
    EXPECT_EQ(out.Failed() && !out.MayHaveRun, state == "failed");
    EXPECT_EQ(out.Left, state == "done" ? "" : farrow::SessionMayStayOpenText);
    if (state == "failed") {
      EXPECT_FALSE(out.Text.empty());
      // A logout that could not start is logged as the runner logs it.
      EXPECT_EQ(out.LogLines, std::vector<std::string>{out.NotStarted ? castra::ui::NotStartedLogLine(out.Text)
                                                                       : "Finish:*EXCEPTION* " + out.Text});
    }
    if (state == "unanswered") {
      ASSERT_EQ(out.LogLines.size(), 1u);
      EXPECT_EQ(out.LogLines[0].rfind("Finish: LogoutUser got no reply", 0), 0u) << out.LogLines[0];
    }
    EXPECT_EQ(castra::client::CertifySession(direct, login.SessionToken).Ok, !c.LoggedOut);
    if (!c.LoggedOut) castra::client::LogoutUser(direct, login.LoginName, login.SessionToken);
  }
  // A session the server no longer knows: a logout of the user named goes
  // through all the same, and says nothing.
  const farrow::TLogin gone = farrow_test::LoggedInThrough(Server(), Server().Port(), "flow");
  TRequestRunner runner(nullptr);
  ASSERT_TRUE(farrow::TLogoutFlow().Run(runner, gone).Done());
  const TFlowOutcome again = farrow::TLogoutFlow().Run(runner, gone);
  EXPECT_TRUE(again.Done());
  EXPECT_TRUE(again.Left.empty());
}

}  // namespace
