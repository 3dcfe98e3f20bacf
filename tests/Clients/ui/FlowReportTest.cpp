// The kit's one rule for a write without a reply, against the real server
// (MASTERS) behind a relay that holds or cuts the reply: a write that went
// out whole and got no reply is told the same whether the user pressed
// Cancel, the link broke or the server stopped answering (a warning that
// it may have reached the server, the state read again), never as
// failed; a stopped read and a wait that could not start say nothing; a
// send for a device's reply without a reply says only that no reply came; a
// plain failure shows the program's own failure box, with the server's
// reason on a line of its own where the window asks for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Clients/common/MastersRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RunRequest.h"
#include "kovel/KOVELClient.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/LostReply.h"
#include "support/RefusedWorkers.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"

using castra::client::TFlowOutcome;
using castra::ui::TBoxKind;
using castra::ui::TFlowSteps;
using castra::ui::TRequestRunner;

namespace {

const QString kFailure = QStringLiteral("マスタ登録中にエラーが発生しました。");
const char* const kCode = " (Kit-ADD-001)";

class FlowReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    before_ = kovel::GetKOVELClientWaits();
    // A reply that does not come costs seconds, not minutes.
    kovel::TKOVELClientWaits w = before_;
    w.AnswerWaitMs = 3000;
    w.ReplyWaitMs = 3000;
    w.IOTimeoutMs = 3000;
    w.ConnectRetryMs = 10;
    kovel::SetKOVELClientWaits(w);
    server_ = std::make_unique<castra_test::CastraServer>();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("MASTERS", "ONLINE")) << server_->StderrText();
  }
  static void TearDownTestSuite() {
    server_.reset();
    kovel::SetKOVELClientWaits(before_);
  }
  void TearDown() override { server_->Thaw(); }

  static castra::client::TServerLink Direct() { return {"127.0.0.1", server_->Port()}; }

  // How a flow's one request is checked.
  enum class TKind { Read, SendForReply, Write };
  // One write (CreateMaster), or one read (GetMaster) checked as a read or
  // as a send for a reply, as a flow's step.
  static TFlowOutcome Flow(TRequestRunner& Runner, const castra::client::TServerLink& Link, const std::string& Name,
                           TKind Kind) {
    TFlowOutcome out;
    castra::ui::RunFlow(Runner, out, "ADD", [&](TFlowSteps& S) {
      if (Kind == TKind::Write) {
        S.Begin("CreateMaster", QStringLiteral("マスタを登録しています..."));
        S.Write(castra::client::CreateMaster(Link, Name, "flow"), kCode, "ADD:*ERROR* CreateMaster failed.");
      } else if (Kind == TKind::Read) {
        S.Begin("GetMaster", QStringLiteral("マスタを読み込んでいます..."));
        S.Read(castra::client::GetMaster(Link, Name), kCode);
      } else {
        S.Begin("GetMaster");
        S.SendForReply(castra::client::GetMaster(Link, Name), kCode, "ADD:*ERROR* GetMaster failed.");
      }
    });
    return out;
  }

  static castra::client::TFlowOutcome::TState State(const char* Name) {
    const std::string n = Name;
    return n == "done"        ? TFlowOutcome::TState::Done
           : n == "cancelled" ? TFlowOutcome::TState::Cancelled
                              : TFlowOutcome::TState::Failed;
  }

  static kovel::TKOVELClientWaits before_;
  static std::unique_ptr<castra_test::CastraServer> server_;
};

kovel::TKOVELClientWaits FlowReport::before_;
std::unique_ptr<castra_test::CastraServer> FlowReport::server_;

// Three ends of an operation's write: stopped after it went out, without
// a reply, refused.
struct TEnds {
  TFlowOutcome Stopped, Unanswered, Refused;
};
TEnds Ends() {
  TEnds e;
  e.Stopped.State = TFlowOutcome::TState::Cancelled;
  e.Stopped.MayHaveRun = true;
  e.Unanswered.State = TFlowOutcome::TState::Failed;
  e.Unanswered.MayHaveRun = true;
  e.Unanswered.Error = "KOVELClient: SendMessage() error, result = -14";
  e.Refused.State = TFlowOutcome::TState::Failed;
  e.Refused.Text = kCode;
  return e;
}

}  // namespace

TEST_F(FlowReport, AWriteWithoutAReplyIsToldAlikeWithOrWithoutCancelAndNeverAsFailed) {
  ASSERT_TRUE(castra::client::CreateMaster(Direct(), "KitTaken", "").Ok);
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  const QString mayHaveChanged = QString::fromUtf8(castra::ui::MayHaveChangedText);
  const QString noReply = QString::fromUtf8(castra::ui::NoReplyText);

  enum class TBox { None, Failure, CancelNotice, NoReplyNotice, QueryNoReply };
  enum class TLink { Relay, Direct, Closed };
  enum class TLost { Nothing, LinkBreaks, ServerStops };
  auto held = [&] { return relay.WaitHeld(0); };
  struct TCase {
    const char* Name;
    const char* Master;
    TKind Kind;
    TLink Link;
    // Set before the flow runs (the relay's hold, a frozen server).
    std::function<void()> Before;
    TLost Lost;  // what keeps the reply away once the server answered
    // When Cancel is pressed (empty: never).
    std::function<bool()> Cancel;
    // What it came to and what the user sees.
    const char* State;
    bool MayHaveRun;
    TBox Box;
    bool Stored;  // the server holds the master afterwards
  };
  const auto always = [] { return true; };
  const auto none = [] {};
  const auto hold = [&] { relay.HoldReplies(true); };
  const TKind write = TKind::Write, read = TKind::Read, query = TKind::SendForReply;
  const TCase cases[] = {
      {"answered", "KitDone", write, TLink::Direct, none, TLost::Nothing, {}, "done", false, TBox::None, true},
      // The server took the command line into its queue and never answered
      // it: the request itself never left.
      {"cancelled before it went out", "KitNotSent", write, TLink::Relay, [&] { server_->Freeze(); }, TLost::Nothing,
       always, "cancelled", false, TBox::None, false},
      {"cancelled after it went out", "KitHeldCancel", write, TLink::Relay, hold, TLost::Nothing, held, "cancelled",
       true, TBox::CancelNotice, true},
      {"link broken after it went out", "KitCut", write, TLink::Relay, hold, TLost::LinkBreaks, {}, "failed", true,
       TBox::NoReplyNotice, true},
      {"server stopped after it went out", "KitFrozen", write, TLink::Relay, hold, TLost::ServerStops, {}, "failed",
       true, TBox::NoReplyNotice, true},
      {"server refused it", "KitTaken", write, TLink::Direct, none, TLost::Nothing, {}, "failed", false, TBox::Failure,
       true},
      {"it never went out", "KitClosed", write, TLink::Closed, none, TLost::Nothing, {}, "failed", false,
       TBox::Failure, false},
      {"a read stopped after it went out", "KitTaken", read, TLink::Relay, hold, TLost::Nothing, held, "cancelled",
       false, TBox::None, true},
      {"a read without a reply", "KitTaken", read, TLink::Relay, hold, TLost::Nothing, {}, "failed", false,
       TBox::Failure, true},
      // A query changes nothing: stopped it says nothing, without a reply
      // only that none came, whether its reply was lost, the request never
      // reached a server that takes connections and never answers, or no
      // server was there to take it.
      {"a query stopped after it went out", "KitTaken", query, TLink::Relay, hold, TLost::Nothing, held, "cancelled",
       false, TBox::None, true},
      {"a query whose link broke", "KitTaken", query, TLink::Relay, hold, TLost::LinkBreaks, {}, "failed", false,
       TBox::QueryNoReply, true},
      {"a query a stopped server never takes", "KitTaken", query, TLink::Relay, [&] { server_->Freeze(); },
       TLost::Nothing, {}, "failed", false, TBox::QueryNoReply, true},
      {"a query with no server to take it", "KitTaken", query, TLink::Closed, none, TLost::Nothing, {}, "failed",
       false, TBox::QueryNoReply, true},
      {"a query the server refused", "KitNoSuchMaster", query, TLink::Direct, none, TLost::Nothing, {}, "failed", false,
       TBox::Failure, false},
  };
  castra_test::ClosedTcpPort nobody;
  const castra::client::TServerLink closed("127.0.0.1", nobody.Port());
  const castra::client::TServerLink viaRelay("127.0.0.1", relay.Port());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::ScriptedDialogs dialogs;
    QWidget window;
    TRequestRunner runner(&window);
    int rereads = 0;
    c.Before();
    std::optional<castra_test::LostReply> lost;
    if (c.Lost != TLost::Nothing) lost.emplace(relay, *server_, c.Lost == TLost::ServerStops);
    std::optional<castra_test::BusyCancel> cancel;
    if (c.Cancel) cancel.emplace(c.Cancel);
    const TFlowOutcome o =
        Flow(runner, c.Link == TLink::Direct ? Direct() : c.Link == TLink::Closed ? closed : viaRelay, c.Master, c.Kind);
    if (lost) {
      EXPECT_TRUE(lost->Lost());
    }
    lost.reset();
    relay.HoldReplies(false);
    server_->Thaw();
    castra::ui::Report(&window, o, {kFailure, {}, [&] { ++rereads; }});

    if (cancel) {
      EXPECT_TRUE(cancel->Pressed());
    }
    EXPECT_EQ(o.State, State(c.State));
    EXPECT_EQ(o.MayHaveRun, c.MayHaveRun);
    EXPECT_EQ(rereads, c.Box == TBox::CancelNotice || c.Box == TBox::NoReplyNotice ? 1 : 0) << "read again";
    switch (c.Box) {
      case TBox::None:
        EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
        EXPECT_TRUE(o.LogLines.empty());
        break;
      case TBox::QueryNoReply:
        ASSERT_EQ(dialogs.Boxes.size(), 1u);
        EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
        // The window's sentence, that no reply came, and why.
        EXPECT_EQ(dialogs.Boxes[0].Text.split('\n'),
                  (QStringList{kFailure, QString::fromUtf8(castra::ui::NoReplyNoticeText), QString::fromStdString(o.Error)}));
        EXPECT_FALSE(o.Error.empty());
        EXPECT_TRUE(o.NoReply);
        // Logged as the failed query it is, never as a change.
        ASSERT_EQ(o.LogLines.size(), 2u);
        EXPECT_EQ(o.LogLines[0], "ADD:*ERROR* GetMaster failed." + o.Error);
        EXPECT_EQ(o.LogLines[1], std::string("ADD:*EXCEPTION* ") + kCode);
        break;
      case TBox::Failure:
        ASSERT_EQ(dialogs.Boxes.size(), 1u);
        EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(dialogs.Boxes[0].Text, kFailure + kCode);
        EXPECT_EQ(o.LogLines.back(), std::string("ADD:*EXCEPTION* ") + kCode);
        break;
      case TBox::CancelNotice:
        ASSERT_EQ(dialogs.Boxes.size(), 1u);
        EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
        EXPECT_EQ(dialogs.Boxes[0].Text, mayHaveChanged);
        EXPECT_TRUE(o.LogLines.empty()) << "a Cancel logs nothing";
        break;
      case TBox::NoReplyNotice: {
        ASSERT_EQ(dialogs.Boxes.size(), 1u);
        EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
        // The warning, then the error's own text on a line of its own.
        const QStringList lines = dialogs.Boxes[0].Text.split('\n');
        ASSERT_EQ(lines.size(), 2) << dialogs.Boxes[0].Text.toStdString();
        EXPECT_EQ(lines[0], noReply);
        EXPECT_FALSE(lines[0].startsWith(QStringLiteral("キャンセルしました。")));
        EXPECT_FALSE(o.Error.empty());
        EXPECT_EQ(lines[1].toStdString(), o.Error);
        ASSERT_EQ(o.LogLines.size(), 1u);
        EXPECT_EQ(o.LogLines[0].rfind("ADD: CreateMaster got no reply after it was sent; it may have been done (", 0), 0u)
            << o.LogLines[0];
        break;
      }
    }
    EXPECT_EQ(castra::client::MasterExist(Direct(), c.Master).Ok, c.Stored);
  }
}

TEST_F(FlowReport, ARefusalSaysTheServersReasonOnALineOfItsOwnWhereTheWindowAsks) {
  ASSERT_TRUE(castra::client::CreateMaster(Direct(), "KitReason", "").Ok);
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  TRequestRunner runner(&window);
  const TFlowOutcome refused = Flow(runner, Direct(), "KitReason", TKind::Write);
  ASSERT_TRUE(refused.Failed());
  ASSERT_FALSE(refused.ServerError.empty());
  castra::ui::TFlowReport how(kFailure, QStringLiteral("もう一度登録してください。"));
  how.Reason = true;
  EXPECT_FALSE(castra::ui::Report(&window, refused, how));
  EXPECT_FALSE(castra::ui::Report(&window, refused, {kFailure, how.More}));
  // The reason is a value from outside: its invisible characters are
  // named. What the end left follows it.
  TFlowOutcome odd = Ends().Refused;
  odd.ServerError = "name\u200B taken";
  odd.Left = "the record stays locked";
  EXPECT_FALSE(castra::ui::Report(&window, odd, how));
  const QString head = kFailure + kCode + "\n" + how.More;
  EXPECT_EQ(dialogs.Texts(), (QStringList{head + "\n" + QString::fromStdString(refused.ServerError), head,
                                          head + "\nnameU+200B taken\nthe record stays locked"}));
}

TEST_F(FlowReport, AFlowThatCouldNotStartSendsNothingAndSaysNothing) {
  castra_test::ScriptedDialogs dialogs;
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  QWidget window;
  TRequestRunner outer(&window), inner(&window);
  TFlowOutcome o;
  castra::client::TRequestOutcome single;
  single.Ok = true;
  // Another wait of the program runs while the flow, and a single request,
  // are asked for.
  QTimer::singleShot(0, [&] {
    o = Flow(inner, {"127.0.0.1", relay.Port()}, "KitBusy", TKind::Write);
    single = castra::ui::RunRequest(inner, [&] { return castra::client::MasterExist({"127.0.0.1", relay.Port()}, "KitBusy"); }, {});
  });
  ASSERT_EQ(outer.Pause(300), TRequestRunner::TOutcome::Done);
  int rereads = 0;
  EXPECT_FALSE(castra::ui::Report(&window, o, {kFailure, {}, [&] { ++rereads; }}));
  EXPECT_TRUE(o.Cancelled());
  EXPECT_TRUE(o.Busy);
  EXPECT_FALSE(o.MayHaveChanged());
  EXPECT_TRUE(dialogs.Boxes.empty());
  EXPECT_EQ(rereads, 0);
  // The single request is Busy the same way: stopped, nothing sent.
  EXPECT_TRUE(single.Cancelled());
  EXPECT_FALSE(single.MayHaveRun());
  EXPECT_EQ(relay.Accepted(), 0u) << "nothing was sent";
}

TEST_F(FlowReport, AFlowWithoutAThreadSaysSoBelowTheWindowsSentenceAndIsNotReadAgain) {
  // No thread for the flow's wait: the window's failure box says its
  // sentence, then the kit's words and the reason on lines of their own
  // (the reason is the system's, in English: never run into the sentence),
  // whatever blank or line end the sentence ends with; a flow whose steps
  // carry their own sentences names the window's for it apart (a sentence
  // of the report's own comes first). Nothing ran, so the
  // frame reads nothing again (that read could not start either), and the
  // flow leaves the runner's one log line, whether it names a place of its
  // own or not (no "*EXCEPTION*": nothing was raised).
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  TRequestRunner runner(&window);
  TFlowOutcome unnamed, named;
  {
    castra_test::RefusedWorkers refused;
    castra::ui::RunFlow(runner, unnamed, "", [](TFlowSteps&) {});
    castra::ui::RunFlow(runner, named, "ADD", [](TFlowSteps&) {});
  }
  ASSERT_TRUE(unnamed.NotStarted);
  const QString why = QString::fromStdString(unnamed.Text);
  EXPECT_TRUE(why.startsWith(QString::fromUtf8(castra::ui::NotStartedReason))) << why.toStdString();
  EXPECT_EQ(unnamed.LogLines, std::vector<std::string>{"RequestRunner:*ERROR* " + unnamed.Text});
  EXPECT_EQ(named.LogLines, std::vector<std::string>{"RequestRunner:*ERROR* " + named.Text});
  const QString kit = QString::fromUtf8(castra::ui::NotStartedText) + "\n" + why;
  unnamed.Left = "the record stays locked";
  const QString apart = QStringLiteral("マスタ取得中にエラーが発生しました。");
  struct TCase {
    QString Sentence;
    QString NotStarted;  // TFlowReport::NotStarted
    const TFlowOutcome* Outcome;
    QString Box;
  } cases[] = {
      {kFailure, {}, &named, kFailure + "\n" + kit},
      {kFailure + " ", {}, &named, kFailure + "\n" + kit},
      {kFailure + "\n", {}, &named, kFailure + "\n" + kit},
      {QString(), {}, &named, kit},
      {QString(), apart + " ", &named, apart + "\n" + kit},
      {kFailure, apart, &named, kFailure + "\n" + kit},
      {kFailure, {}, &unnamed, kFailure + "\n" + kit + "\nthe record stays locked"},
  };
  int rereads = 0;
  castra::ui::TOperations operations(&window, [&] { ++rereads; });
  for (const TCase& c : cases) {
    dialogs.Boxes.clear();
    castra::ui::TFlowReport how(c.Sentence);
    how.NotStarted = c.NotStarted;
    operations.Run(QString(), "Operation", [&] { EXPECT_FALSE(operations.Report(*c.Outcome, how)); });
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << c.Sentence.toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(dialogs.Boxes[0].Text, c.Box);
  }
  EXPECT_EQ(rereads, 0);
}

TEST_F(FlowReport, TheFrameReadsAgainUnlessTheUserStoppedAWaitOfTheOperation) {
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  int rereads = 0;
  QStringList statuses;
  castra::ui::TOperations operations(&window, [&] { ++rereads; }, [&](const QString& S) { statuses << S; });
  auto [stopped, unanswered, refused] = Ends();
  refused.Left = "the record stays locked";
  TFlowOutcome stoppedUnsent;
  stoppedUnsent.State = TFlowOutcome::TState::Cancelled;
  // The window's state is read once after each, read while the notice
  // stands or after the operation, but for a stop that left nothing.
  int rereadsAtBox = -1;
  dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box&) { rereadsAtBox = rereads; };
  for (const TFlowOutcome* o : {&stopped, &unanswered, &refused, &stoppedUnsent}) {
    const int before = rereads;
    operations.Run(QStringLiteral("追加..."), "Operation", [&] { operations.Report(*o, {kFailure}); });
    if (o != &refused && o != &stoppedUnsent) EXPECT_EQ(rereadsAtBox, before) << "read after its notice";
  }
  EXPECT_EQ(rereads, 3) << "after the Cancel of a write that went out, the write without a reply and the failure; "
                           "not after a Cancel that left nothing";
  EXPECT_EQ(statuses, (QStringList{QStringLiteral("追加..."), QString(), QStringLiteral("追加..."), QString(),
                                   QStringLiteral("追加..."), QString(), QStringLiteral("追加..."), QString()}));
  ASSERT_EQ(dialogs.Boxes.size(), 3u);
  EXPECT_EQ(dialogs.Boxes[2].Text, kFailure + kCode + "\nthe record stays locked");
  dialogs.WhileShown = nullptr;
  // An exception the operation lets out is shown, and the state read again.
  dialogs.Boxes.clear();
  operations.Run(QString(), "Operation", [] { throw std::runtime_error("record unreadable"); });
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("record unreadable"));
  EXPECT_EQ(rereads, 4);
}

TEST_F(FlowReport, TheCallerNamesWhereAChangeLandedAndItsOwnReadIsTheOnlyOne) {
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  int frameReads = 0, reportReads = 0;
  castra::ui::TOperations operations(&window, [&] { ++frameReads; });
  const QString device = QStringLiteral("変更がデバイスに反映された可能性があります。");
  const auto [stopped, unanswered, refused] = Ends();
  for (const TFlowOutcome* o : {&stopped, &unanswered, &refused}) {
    operations.Run(QString(), "Operation",
                   [&] { operations.Report(*o, {kFailure, {}, [&] { ++reportReads; }, device}); });
  }
  EXPECT_EQ(reportReads, 2) << "after the Cancel and the write without a reply";
  EXPECT_EQ(frameReads, 1) << "after the failure only: the report read the others";
  EXPECT_EQ(dialogs.Texts(), (QStringList{QString::fromUtf8(castra::ui::CancelledNoticeText) + device,
                                          QString::fromUtf8(castra::ui::NoReplyNoticeText) + device + "\n" +
                                              QString::fromStdString(unanswered.Error),
                                          kFailure + kCode}));
}

TEST_F(FlowReport, AStopNamesWhatItLeftAndTheReportStandsWhateverTheReadAfterItChanges) {
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  // A stop that left a state, with or without a write that may have run
  // whose only trace is that state ("" for where a change landed): the
  // state is named, never a change.
  TFlowOutcome left;
  left.State = TFlowOutcome::TState::Cancelled;
  left.Left = "a session may stay open";
  TFlowOutcome sent = left;
  sent.MayHaveRun = true;
  EXPECT_FALSE(castra::ui::Report(&window, left, {kFailure}));
  EXPECT_FALSE(castra::ui::Report(&window, sent, {kFailure, {}, {}, QString()}));
  // The window keeps its last outcome and its read after the notice
  // forgets it: what Report gives is still the outcome it showed.
  TFlowOutcome kept = Ends().Unanswered;
  int rereads = 0;
  EXPECT_FALSE(castra::ui::Report(&window, kept, {kFailure, {}, [&] {
                                                    ++rereads;
                                                    kept = {};
                                                  }}));
  EXPECT_EQ(rereads, 1);
  const QString cancelled = QString::fromUtf8(castra::ui::CancelledNoticeText);
  EXPECT_EQ(dialogs.Texts(), (QStringList{cancelled + "\na session may stay open", cancelled + "\na session may stay open",
                                          QString::fromUtf8(castra::ui::NoReplyText) + "\n" +
                                              QString::fromStdString(Ends().Unanswered.Error)}));
}

TEST_F(FlowReport, AFlowThatEndedShortLogsHowFarItCameInOneLine) {
  auto [stopped, unanswered, refused] = Ends();
  stopped.Step = unanswered.Step = "KillTask";
  // The line the step logged when its write got no reply.
  const std::string stepLine = "RemoveTask: KillTask got no reply after it was sent; it may have been done (" +
                               unanswered.Error + ")";
  unanswered.LogLines = {"an earlier line", stepLine};
  TFlowOutcome stoppedUnsent;
  stoppedUnsent.State = TFlowOutcome::TState::Cancelled;
  TFlowOutcome stoppedAfterAWrite = stoppedUnsent;
  stoppedAfterAWrite.Wrote = true;
  TFlowOutcome busy = stoppedUnsent;
  busy.Busy = true;
  const TFlowOutcome done;
  const std::string error = " (" + unanswered.Error + ")";
  struct TCase {
    const char* Name;
    const TFlowOutcome& Out;
    std::string Done, Tail;
    std::vector<std::string> Lines;  // the outcome's lines afterwards
  } cases[] = {
      {"stopped once the step went out", stopped, "", "",
       {"P: removal cancelled, KillTask was sent and may have been done"}},
      {"and with how far it came", stopped, "2 removed", "",
       {"P: removal cancelled after 2 removed, KillTask was sent and may have been done"}},
      {"and what else stands", stopped, "2 removed", ", WR not sent",
       {"P: removal cancelled after 2 removed, KillTask was sent and may have been done, WR not sent"}},
      {"stopped before it went out, after a write", stoppedAfterAWrite, "", "", {"P: removal cancelled"}},
      {"stopped before anything went out, with its count", stoppedUnsent, "0 removed", "",
       {"P: removal cancelled after 0 removed"}},
      {"stopped before anything went out: nothing changed", stoppedUnsent, "", "", {}},
      // One end, one line: in place of the step's own, named by the place.
      {"no reply, with how far it came", unanswered, "1 removed", "",
       {"an earlier line", "P: removal got no reply after 1 removed, KillTask was sent and may have been done" + error}},
      {"no reply alone", unanswered, "", "",
       {"an earlier line", "P: removal got no reply, KillTask was sent and may have been done" + error}},
      {"a plain failure", refused, "1 removed", "", {}},
      {"busy", busy, "0 removed", "", {}},
      {"done", done, "3 removed", "", {}},
  };
  for (const TCase& c : cases) {
    TFlowOutcome out = c.Out;
    const std::vector<std::string> before = out.LogLines;
    const bool logged = castra::ui::LogStopped(out, "P", "removal", c.Done, c.Tail);
    EXPECT_EQ(logged, out.LogLines != before) << c.Name;
    EXPECT_EQ(out.LogLines, c.Lines) << c.Name;
  }
}

TEST_F(FlowReport, AStoppedRemovalDropsTheRowsTheServerRemovedAndNothingElse) {
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  castra::ui::TReportList list;
  list.SetColumns({{"No"}, {"Key"}});
  // Two rows of one key stand for two items; only one was removed.
  list.SetRows({{"1", "a"}, {"2", "b"}, {"3", "b"}, {"4", "c"}, {"5", "d"}});
  int rereads = 0;
  castra::ui::TOperations operations(&window, [&] { ++rereads; });
  auto [stopped, unanswered, refused] = Ends();
  // Not stopped: the list is read again after the operation instead.
  operations.Run(QString(), "Remove", [&] {
    operations.Report(refused, {kFailure});
    EXPECT_FALSE(operations.DropRemoved(list, 1, {"a", "b"}));
  });
  EXPECT_EQ(rereads, 1);
  EXPECT_EQ(list.ColumnTexts(1), (QStringList{"a", "b", "b", "c", "d"}));
  // Stopped before the next removal went out: the list is not read again,
  // and the rows the server removed leave it.
  TFlowOutcome stoppedUnsent;
  stoppedUnsent.State = TFlowOutcome::TState::Cancelled;
  operations.Run(QString(), "Remove", [&] {
    operations.Report(stoppedUnsent, {kFailure});
    EXPECT_TRUE(operations.DropRemoved(list, 1, {"a", "b", "x"}));
  });
  EXPECT_EQ(rereads, 1) << "a stop that left nothing reads nothing again";
  EXPECT_EQ(list.ColumnTexts(1), (QStringList{"b", "c", "d"}));
  // Stopped once it went out: the list is read after the notice, and
  // shows what the server holds; nothing is dropped from it.
  operations.Run(QString(), "Remove", [&] {
    operations.Report(stopped, {kFailure});
    EXPECT_FALSE(operations.DropRemoved(list, 1, {"b"}));
  });
  EXPECT_EQ(rereads, 2);
  EXPECT_EQ(list.ColumnTexts(1), (QStringList{"b", "c", "d"}));
}

TEST_F(FlowReport, ARemovalOfWhatIsGoneSaysSoAndNeverThatItFailed) {
  // The server refuses a removal (DeleteMasterItem of an item it does not
  // hold): the flow reads whether the item is there, and a gone one ends
  // it Done and Gone; one still there, or a read that failed, leaves the
  // refusal. The report's notice names the item where the window gives
  // its words.
  const std::string master = "KitGone";
  ASSERT_TRUE(castra::client::CreateMaster(Direct(), master, "").Ok);
  ASSERT_TRUE(castra::client::AddMasterItem(Direct(), master, {{{"HostName", "kept"}}}).Ok);
  castra_test::ScriptedDialogs dialogs;
  QWidget window;
  TRequestRunner& runner = TRequestRunner::Of(&window);
  struct TCase {
    const char* Name;
    std::string Item;
    bool ReadFails;
    const char* End;  // done, failed
    bool Gone;
    QStringList Boxes;
  } cases[] = {
      {"gone", "never-there", false, "done", true, {QStringLiteral("下記の項目は既に削除されています。\n\n名前: never-there")}},
      {"gone, the kit's words", "never-there", false, "done", true, {QString::fromUtf8(castra::ui::GoneText)}},
      {"refused while it is there", "kept", false, "failed", false, {kFailure + kCode}},
      {"the read cannot tell", "never-there", true, "failed", false, {kFailure + kCode}},
  };
  castra_test::ClosedTcpPort nobody;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    int reads = 0;
    TFlowOutcome out;
    castra::ui::RunFlow(runner, out, "DEL", [&](TFlowSteps& S) {
      S.Begin("DeleteMasterItem");
      // A refusal: the server does not hold the item, or will not remove it.
      const auto refused = c.Item == "kept" ? castra::client::DeleteMasterItem(Direct(), "NoSuchMaster", c.Item)
                                            : castra::client::DeleteMasterItem(Direct(), master, c.Item, false);
      ASSERT_TRUE(refused.Answered && !refused.Ok) << refused.Error;
      S.Remove(refused,
               [&] {
                 ++reads;
                 const auto items = castra::client::GetMaster(c.ReadFails ? castra::client::TServerLink{"127.0.0.1", nobody.Port()} : Direct(), master);
                 return castra::ui::StillThere(items, items.Value.Items, [&](const castra::client::TMasterItem& Item) {
                   return Item["HostName"] == c.Item;
                 });
               },
               kCode);
    });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(out.State, State(c.End));
    EXPECT_EQ(out.Gone, c.Gone);
    EXPECT_FALSE(out.MayHaveChanged());
    castra::ui::TFlowReport how(kFailure);
    if (std::string(c.Name) == "gone") how.Gone = castra::ui::TBoxText().Own(QStringLiteral("下記の項目は既に削除されています。\n\n名前: ")).Outside("never-there");
    EXPECT_EQ(castra::ui::Report(&window, out, how), c.Gone);
    EXPECT_EQ(dialogs.Texts(), c.Boxes);
    if (c.Gone) EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Info);
  }
}
