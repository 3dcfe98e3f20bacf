// JobRoster and Hadley offscreen against the real server: the rows as the
// server lists them, the removal questions and what each answer removes,
// a removal the user stops, a removal whose reply never comes (the link
// cut, the server stopped), a server that does not answer, the captions of
// the columns, the start-up box of bad window fields; and as
// programs on a desktop (Xvfb with openbox): their place below the tool
// bar, inside the screen, and a second start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QCheckBox>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "support/SessionCalls.h"
#include "Clients/ListViewer/ListViewerForm.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/CancelNotice.h"
#include "support/CancelKeys.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/LostReply.h"
#include "support/ProgramEvents.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;

class ListViewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("SESSION", "ONLINE")) << server_->StderrText();
    ASSERT_TRUE(server_->WaitModule("SCRIPT", "ONLINE")) << server_->StderrText();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
    for (const std::string& token : session_test::SessionTokens(*server_)) {
      server_->Call(session_test::Request("DeleteSession", {{"SessionToken", token}}));
    }
  }
  void TearDown() override { ::unsetenv("CASTRA_PORT"); }

  static std::string NewSession(const std::string& Login) {
    return session_test::NewSession(*server_, {{"LoginName", Login}, {"UserUID", "U-" + Login},
                                               {"TerminalName", "pc-" + Login}});
  }

  // alpha, beta and gamma logged in and listed by Form by login name,
  // alpha and beta selected.
  static void ListThreeSelectTwo(listviewer::TListViewerForm& Form) {
    for (const char* login : {"alpha", "beta", "gamma"}) ASSERT_FALSE(NewSession(login).empty());
    Form.LoadList();
    Form.List()->ColumnClick(1);
    Form.List()->ColumnClick(1);  // by login name, ascending
    ASSERT_EQ(Form.List()->ColumnTexts(1), (QStringList{"alpha", "beta", "gamma"}));
    Form.List()->topLevelItem(0)->setSelected(true);
    Form.List()->topLevelItem(1)->setSelected(true);
  }

  // The login names of the sessions the server holds, sorted, as a viewer
  // straight on the server lists them.
  static QStringList ServerLogins() {
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
    listviewer::TListViewerForm viewer(listviewer::HadleyKind());
    viewer.LoadList();
    QStringList logins = viewer.List()->ColumnTexts(1);
    logins.sort();
    return logins;
  }

  // The task the pool lists as active ("" for none).
  static std::string ActiveTask() {
    return castra_test::DocText(server_->Call("SCRIPT", "JobRoster", {}, {"active_only=yes"}),
                                "List/Records/Item/TaskID");
  }
  // A forked run of the script viewer/<Name> (Body), once the pool lists
  // its task as active: the task ("" when it never showed).
  static std::string StartTask(const std::string& Name, const std::string& Body) {
    const std::filesystem::path scripts = std::filesystem::path(server_->ConfigFolder()) / "Scripts" / "viewer";
    std::filesystem::create_directories(scripts);
    castra_test::WriteFileBytes(scripts / (Name + ".lua"), Body);
    kovel::Lines fork;
    kovel::BuildCmdSkel2("SCRIPT", "ForkExecuteScript", fork, {});
    kovel::AddRequestNode("Name", "viewer/" + Name, fork);
    if (castra_test::ReplyResult(server_->Call(fork)) != "Success") return {};
    return castra_test::WaitActiveTask(*server_, "viewer/" + Name);
  }
  // True once no task is active (within 5 s).
  static bool TasksEnded() {
    for (int i = 0; i < 250; ++i) {
      if (ActiveTask().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static CastraServer* server_;
};

CastraServer* ListViewer::server_ = nullptr;

TEST_F(ListViewer, HadleyListsTheSessionsAndRemovesWhatTheAnswersSay) {
  struct TCase {
    const char* Name;
    std::deque<TAnswer> Answers;
    size_t Questions;
    QStringList Left;  // login names still there
  };
  const TCase cases[] = {
      {"yes to all at the first question", {TAnswer::YesToAll}, 1, {}},
      {"no to all at the second question", {TAnswer::Yes, TAnswer::NoToAll}, 2, {"beta", "gamma"}},
      {"no, no, yes", {TAnswer::No, TAnswer::No, TAnswer::Yes}, 3, {"alpha", "beta"}},
      {"box closed at once", {TAnswer::Cancel}, 1, {"alpha", "beta", "gamma"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    for (const char* login : {"alpha", "beta", "gamma"}) ASSERT_FALSE(NewSession(login).empty());
    castra_test::ScriptedDialogs dialogs;
    listviewer::TListViewerForm form(listviewer::HadleyKind());
    EXPECT_FALSE(form.RemoveAction()->isEnabled());
    form.LoadList();
    ASSERT_EQ(form.List()->topLevelItemCount(), 3);
    EXPECT_EQ(form.List()->ColumnTexts(0), (QStringList{"0001", "0002", "0003"}));
    QStringList logins = form.List()->ColumnTexts(1);
    logins.sort();
    EXPECT_EQ(logins, (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_EQ(form.List()->ColumnTexts(4).filter("pc-").size(), 3);

    form.List()->ColumnClick(1);  // by login name, descending
    form.List()->ColumnClick(1);  // ascending
    form.List()->selectAll();
    EXPECT_TRUE(form.RemoveAction()->isEnabled());
    dialogs.Answers = c.Answers;
    form.RemoveSelected();
    ASSERT_EQ(dialogs.Boxes.size(), c.Questions);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
    EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("下記のセッションを削除します、続けますか?\n\nログイン名: alpha\n\n"));
    // The list is read again.
    QStringList left = form.List()->ColumnTexts(1);
    left.sort();
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(session_test::SessionTokens(*server_).size(), static_cast<size_t>(c.Left.size()));
    EXPECT_TRUE(form.StatusText().isEmpty());
  }
}

TEST_F(ListViewer, JobRosterListsThePoolAndSkipsIdleStates) {
  castra_test::ScriptedDialogs dialogs;
  listviewer::TListViewerForm form(listviewer::JobRosterKind());
  ASSERT_NE(form.ActiveOnly(), nullptr);
  EXPECT_TRUE(form.ActiveOnly()->isChecked());
  form.LoadList();
  EXPECT_EQ(form.List()->topLevelItemCount(), 0);  // nothing runs
  form.ActiveOnly()->click();                     // every pool state, reloaded
  const int states = form.List()->topLevelItemCount();
  ASSERT_GT(states, 0);
  EXPECT_EQ(form.List()->ColumnTexts(0).first(), "001");
  for (const QString& active : form.List()->ColumnTexts(1)) EXPECT_EQ(active, "No");
  for (const QString& task : form.List()->ColumnTexts(2)) EXPECT_TRUE(task.isEmpty());
  // Idle states have no task: removal asks, sends nothing and fails nothing.
  form.List()->selectAll();
  dialogs.Answers = {TAnswer::YesToAll};
  form.RemoveSelected();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
  EXPECT_EQ(form.List()->topLevelItemCount(), states);
}

TEST_F(ListViewer, JobRosterStopsARunningTask) {
  const std::string task = StartTask("loop", "while true do\n  wait_time(200)\nend\n");
  ASSERT_FALSE(task.empty());

  castra_test::ScriptedDialogs dialogs;
  listviewer::TListViewerForm form(listviewer::JobRosterKind());
  form.LoadList();
  ASSERT_EQ(form.List()->topLevelItemCount(), 1);
  EXPECT_EQ(form.List()->ColumnTexts(1), QStringList{"Yes"});
  EXPECT_EQ(form.List()->ColumnTexts(2), QStringList{QString::fromStdString(task)});
  const QString shortName = form.List()->ColumnTexts(6).first();
  form.List()->selectAll();
  dialogs.Answers = {TAnswer::Yes};
  form.RemoveSelected();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text,
            QStringLiteral("下記のスクリプトファイルで実行中のタスクを削除します、続けますか?\n\nスクリプトファイル名: ") +
                shortName + "\n\n");
  EXPECT_TRUE(TasksEnded());
}

TEST_F(ListViewer, OneEscEndsARemovalAndTheListShowsWhatTheServerHolds) {
  const QString mayHaveBeenDone = QString::fromUtf8(castra::ui::MayHaveChangedText);
  struct TCase {
    const char* Name;
    bool Frozen;    // else the relay holds the reply of the second removal
    QStringList Boxes;
    QStringList Listed;  // login names in the list after the stop
    QStringList Left;    // sessions the server still holds
  };
  const TCase cases[] = {
      // alpha's removal answered, beta's done but unanswered: the notice,
      // then the list read again shows beta gone.
      {"Esc while the second removal's reply is held", false, {mayHaveBeenDone}, {"gamma"}, {"gamma"}},
      // Nothing reached the server: nothing to say, nothing removed, no reload.
      {"Esc while the server is frozen", true, {}, {"alpha", "beta", "gamma"}, {"alpha", "beta", "gamma"}},
  };
  castra_test::ProgramEvents events(server_->Log(), "Hadley", "Hadley");
  ASSERT_TRUE(events.Ok());
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    ::setenv("CASTRA_PORT", std::to_string(relay.Port()).c_str(), 1);
    castra_test::ScriptedDialogs dialogs;
    listviewer::TListViewerForm form(listviewer::HadleyKind());
    ASSERT_NO_FATAL_FAILURE(ListThreeSelectTwo(form));
    events.Forget();
    if (c.Frozen) server_->Freeze();
    else relay.HoldRepliesAfter(1);
    // The server answers again once the Esc is pressed: the list read
    // after the notice is answered.
    castra_test::CancelKeys esc([&] { return c.Frozen || relay.WaitHeld(0); },
                                [&] { relay.HoldReplies(false); });
    dialogs.Answers = {TAnswer::YesToAll};
    form.RemoveSelected();
    server_->Thaw();
    relay.HoldReplies(false);
    EXPECT_EQ(esc.Pressed(), 1) << "one Esc ends the removal";
    ASSERT_GE(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
    dialogs.Boxes.erase(dialogs.Boxes.begin());
    EXPECT_EQ(dialogs.Texts(), c.Boxes);
    for (const auto& box : dialogs.Boxes) EXPECT_EQ(box.Kind, TBoxKind::Warning);
    EXPECT_EQ(form.List()->ColumnTexts(1), c.Listed);
    EXPECT_EQ(form.List()->ColumnTexts(0).size(), c.Listed.size());
    EXPECT_TRUE(form.StatusText().isEmpty());
    const std::vector<std::string> failures = events.Failures();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(ServerLogins(), c.Left);
  }
}

namespace {

// The event lines of removals among Lines.
std::vector<std::string> Removals(const std::vector<std::string>& Lines) {
  std::vector<std::string> out;
  for (const std::string& l : Lines) {
    if (l.rfind("Remove", 0) == 0) out.push_back(l);
  }
  return out;
}

}  // namespace

TEST_F(ListViewer, ARemovalOfWhatTheServerNoLongerHoldsSaysItWasGone) {
  castra_test::ProgramEvents events(server_->Log(), "Hadley", "Hadley");
  ASSERT_TRUE(events.Ok());
  castra_test::ScriptedDialogs dialogs;
  // Hadley: beta's session was deleted elsewhere after the list was read.
  {
    listviewer::TListViewerForm form(listviewer::HadleyKind());
    ASSERT_NO_FATAL_FAILURE(ListThreeSelectTwo(form));
    const std::string alpha = form.List()->topLevelItem(0)->text(6).toStdString();
    const std::string beta = form.List()->topLevelItem(1)->text(6).toStdString();
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(session_test::Request("DeleteSession", {{"SessionToken", beta}}))),
              "Success");
    events.Forget();
    dialogs.Answers = {TAnswer::YesToAll};
    form.RemoveSelected();
    // The question, then beta said gone; alpha removed all the same.
    ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Info);
    EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("下記のセッションは既に削除されています。\n\nログイン名: beta"));
    EXPECT_EQ(form.List()->ColumnTexts(1), QStringList{"gamma"});
    EXPECT_EQ(ServerLogins(), QStringList{"gamma"});
    // Logged as what it was: beta gone, alpha the last session removed.
    EXPECT_EQ(Removals(events.Texts()),
              (std::vector<std::string>{"RemoveSession: session already deleted, uid = " + beta,
                                        "RemoveSession: session deleted, uid = " + alpha}));
  }
  // JobRoster: a task that ended after the list was read.
  const std::string task = StartTask("wait", "wait_time(60000)\n");
  ASSERT_FALSE(task.empty());
  listviewer::TListViewerForm tasks(listviewer::JobRosterKind());
  tasks.LoadList();
  ASSERT_EQ(tasks.List()->ColumnTexts(2), QStringList{QString::fromStdString(task)});
  const QString shortName = tasks.List()->ColumnTexts(6).first();
  kovel::Lines kill;
  kovel::BuildCmdSkel2("SCRIPT", "KillTask", kill, {});
  kovel::AddRequestNode("TaskID", task, kill);
  kovel::AddRequestNode("Signal", "9", kill);
  ASSERT_EQ(castra_test::ReplyResult(server_->Call(kill)), "Success");
  ASSERT_TRUE(TasksEnded());
  dialogs.Boxes.clear();
  tasks.List()->selectAll();
  dialogs.Answers = {TAnswer::Yes};
  events.Forget();
  tasks.RemoveSelected();
  ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Info);
  EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("下記のタスクは既に終了しています。\n\nスクリプトファイル名: ") + shortName);
  EXPECT_EQ(tasks.List()->topLevelItemCount(), 0) << "the list is read again";
  // Nothing was stopped here: no "tasks stopped" line.
  EXPECT_EQ(Removals(events.Texts()), std::vector<std::string>{"RemoveTask: task already ended, task id = " + task});
}

TEST_F(ListViewer, ARemovalWithoutAReplyAndWithoutCancelMayHaveBeenDoneAndTheListIsReadAgain) {
  enum class TLoss { LinkCut, ServerStopped, NeverSent };
  struct TCase {
    const char* Name;
    TLoss Loss;
    std::vector<TBoxKind> Boxes;  // after the question
    QStringList Listed;           // login names in the list afterwards
    QStringList Left;             // sessions the server still holds
  };
  const TCase cases[] = {
      // alpha's removal answered; beta's carried out, its reply lost: the
      // notice, then the list as the server holds it.
      {"the link broke after beta's removal went out", TLoss::LinkCut, {TBoxKind::Warning}, {"gamma"}, {"gamma"}},
      {"the server stopped after beta's removal went out", TLoss::ServerStopped, {TBoxKind::Warning}, {"gamma"},
       {"gamma"}},
      // Nothing went out (no server at the port): a plain failure, its box,
      // and the list's own box when it is read again.
      {"no server to send to", TLoss::NeverSent, {TBoxKind::Error, TBoxKind::Error}, {"alpha", "beta", "gamma"},
       {"alpha", "beta", "gamma"}},
  };
  castra_test::ProgramEvents events(server_->Log(), "Hadley", "Hadley");
  ASSERT_TRUE(events.Ok());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    auto relay = std::make_unique<castra_test::TcpRelay>("127.0.0.1", server_->Port());
    ::setenv("CASTRA_PORT", std::to_string(relay->Port()).c_str(), 1);
    castra_test::ScriptedDialogs dialogs;
    listviewer::TListViewerForm form(listviewer::HadleyKind());
    ASSERT_NO_FATAL_FAILURE(ListThreeSelectTwo(form));
    events.Forget();
    std::optional<castra_test::LostReply> lost;
    if (c.Loss == TLoss::NeverSent) {
      relay.reset();
    } else {
      lost.emplace(*relay, *server_, c.Loss == TLoss::ServerStopped);
      relay->HoldRepliesAfter(1);
    }
    // The server answers again while the notice shows: the list is read after it.
    dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) {
      if (lost) lost->AnswerAtWarning(B);
    };
    dialogs.Answers = {TAnswer::YesToAll};
    form.RemoveSelected();
    if (lost) {
      lost->Answer();
      EXPECT_TRUE(lost->Lost()) << "beta's reply was never held";
    }
    ASSERT_EQ(dialogs.Boxes.size(), c.Boxes.size() + 1) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
    for (std::size_t i = 0; i < c.Boxes.size(); ++i) EXPECT_EQ(dialogs.Boxes[i + 1].Kind, c.Boxes[i]);
    if (c.Loss == TLoss::NeverSent) {
      // The sentence ends in a blank before the code's own.
      EXPECT_EQ(dialogs.Boxes[1].Text,
                QStringLiteral("セッション情報削除中にエラーが発生しました。 ") + " (Hadley-REMSESSION-002)");
      // The removal's lines say why it failed: no server took the request.
      const std::vector<std::string> failures = events.Failures();
      std::vector<std::string> removal;
      std::copy_if(failures.begin(), failures.end(), std::back_inserter(removal),
                   [](const std::string& l) { return l.rfind("REMSESSION:", 0) == 0; });
      EXPECT_EQ(removal, (std::vector<std::string>{"REMSESSION:*ERROR* DeleteSession failed. could not open socket(client)",
                                                   "REMSESSION:*EXCEPTION*  (Hadley-REMSESSION-002)"}))
          << testing::PrintToString(failures);
    } else {
      // Never the failure box: the notice, with the request's own error.
      EXPECT_TRUE(castra_test::SaysNoReply(dialogs.Boxes[1].Text));
      int noReply = 0;  // one removal, one line of it
      for (const std::string& line : events.Texts()) {
        EXPECT_EQ(line.find("*EXCEPTION*"), std::string::npos) << "logged as a failure: " << line;
        if (line.find("got no reply") == std::string::npos) continue;
        ++noReply;
        EXPECT_EQ(line.rfind("REMSESSION: removal got no reply after 1 removed, DeleteSession was sent and may have "
                             "been done (",
                             0),
                  0u)
            << line;
      }
      EXPECT_EQ(noReply, 1) << testing::PrintToString(events.Texts());
    }
    EXPECT_EQ(form.List()->ColumnTexts(1), c.Listed);
    EXPECT_TRUE(form.StatusText().isEmpty());
    EXPECT_EQ(ServerLogins(), c.Left);
  }
}

TEST_F(ListViewer, AServerThatDoesNotAnswerGivesTheListBox) {
  castra_test::ScriptedDialogs dialogs;
  castra_test::ClosedTcpPort nobody;
  ::setenv("CASTRA_PORT", std::to_string(nobody.Port()).c_str(), 1);
  listviewer::TListViewerForm silent(listviewer::HadleyKind());
  silent.LoadList();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("セッションリスト取得中にエラーが発生しました。 (Hadley-UpdateHadley-001)"));
  EXPECT_EQ(silent.List()->topLevelItemCount(), 0);
  listviewer::TListViewerForm tasks(listviewer::JobRosterKind());
  tasks.LoadList();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("タスクリスト取得中にエラーが発生しました。 (JobRoster-UpdateJobRoster-001)"));
}

TEST_F(ListViewer, AServerThatNeverAnswersLeavesTheWindowLiveAndCancelEndsTheWait) {
  castra_test::SilentPeer silent;
  ASSERT_TRUE(silent.Ok());
  ::setenv("CASTRA_PORT", std::to_string(silent.Port()).c_str(), 1);

  castra_test::ScriptedDialogs dialogs;
  for (const listviewer::TViewerKind* kind : {&listviewer::HadleyKind(), &listviewer::JobRosterKind()}) {
    SCOPED_TRACE(kind->Module);
    listviewer::TListViewerForm form(*kind);
    form.show();
    // The busy box comes up with Cancel while the window waits; the
    // window's timers still run (it is not blocked).
    // Cancel once the box stands and the timer has ticked ten times.
    int ticks = 0;
    std::unique_ptr<castra_test::BusyCancel> cancel;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (++ticks == 10) cancel = std::make_unique<castra_test::BusyCancel>();
    });
    tick.start(20);
    form.LoadList();
    ASSERT_TRUE(cancel && cancel->Pressed()) << "no busy box with Cancel; " << ticks << " ticks of the timer";
    EXPECT_LT(cancel->SincePress(), castra_test::kCancelEndsWithinMs) << "Cancel ends the wait";
    EXPECT_TRUE(dialogs.Boxes.empty()) << "a stop the user chose shows no error box";
    EXPECT_EQ(form.List()->topLevelItemCount(), 0);
  }
}

TEST_F(ListViewer, EveryCaptionShowsWholeBesideTheSortArrow) {
  // In the programs' own font, as a started program has it.
  QApplication::setFont(castra::ui::UiFont());
  for (const listviewer::TViewerKind* kind : {&listviewer::JobRosterKind(), &listviewer::HadleyKind()}) {
    SCOPED_TRACE(kind->Module);
    listviewer::TListViewerForm form(*kind);
    form.show();
    QHeaderView* header = form.List()->header();
    // Sorted by each column in turn: the sorted column's arrow takes room
    // from its caption ("Inde…" in a column just wide enough for "Index").
    for (int sorted = 0; sorted < header->count(); ++sorted) {
      form.List()->ColumnClick(sorted);
      for (int i = 0; i < header->count(); ++i) {
        const QString caption = form.List()->headerItem()->text(i);
        SCOPED_TRACE(caption.toStdString() + (i == sorted ? " (sorted)" : ""));
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.state |= QStyle::State_Horizontal;
        opt.orientation = Qt::Horizontal;
        opt.rect = QRect(0, 0, header->sectionSize(i), header->height());
        opt.section = i;
        opt.text = caption;
        opt.sortIndicator = i == header->sortIndicatorSection()
                                ? (header->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                                      : QStyleOptionHeader::SortDown)
                                : QStyleOptionHeader::None;
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
        EXPECT_GE(label.width(), header->fontMetrics().horizontalAdvance(caption));
      }
    }
  }
  // The Index column keeps at least its designed width.
  listviewer::TListViewerForm tasks(listviewer::JobRosterKind());
  ASSERT_EQ(tasks.List()->headerItem()->text(3), "Index");
  EXPECT_GE(tasks.List()->header()->sectionSize(3), 45);
}

TEST(ListViewerStart, TheWindowFieldsBoxTellsANonNumberFromAValueOutOfRange) {
  const QString notANumber = QStringLiteral("コマンドラインのウィンドウ位置 (引数 5 から 8) に数値でないものがあります。");
  const QString outOfRange = QStringLiteral(
      "コマンドラインのウィンドウ位置 (引数 5 から 8) に範囲外の値があります。\n"
      "各値と、引数 5 と 8 の和は -2147483648 から 2147483647 の範囲で指定してください。");
  struct TCase {
    std::vector<std::string> Fields;  // arguments 5 to 8
    QString Box;
  } cases[] = {
      {{"100", "5O", "800", "38"}, notANumber},
      {{"100", "50", "", "38"}, notANumber},
      {{"100", "50", "800", "-"}, notANumber},
      {{"99999999999", "50", "800", "38"}, outOfRange},
      {{"100", "50", "800", "99999999999999999999999"}, outOfRange},
      {{"-2147483649", "50", "800", "38"}, outOfRange},
      {{"2147483600", "50", "800", "+100"}, outOfRange},  // each fits, their sum does not
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args{"JobRoster", "localhost", "27101", "U", "*"};
    args.insert(args.end(), c.Fields.begin(), c.Fields.end());
    SCOPED_TRACE(args[5] + " " + args[6] + " " + args[7] + " " + args[8]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    castra::client::TToolStartup window;
    std::string problem;
    bool outOfRange = false;
    // Refused by the command line's reader, and told as the case says.
    EXPECT_FALSE(castra::client::ReadBarWindow(static_cast<int>(args.size()), argv.data(), window, problem, &outOfRange));
    EXPECT_EQ(listviewer::WindowFieldsText(outOfRange), c.Box);
  }
}

namespace {

// A viewer started as a program of its own on a desktop.
class ViewerProcess {
 public:
  ViewerProcess(const char* Program, const QStringList& Args, const QProcessEnvironment& Env) {
    FProcess.setProcessEnvironment(Env);
    FProcess.start(Program, Args);
    FProcess.waitForStarted(5000);
  }
  ~ViewerProcess() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished(3000);
    }
  }
  QProcess& Process() { return FProcess; }

 private:
  QProcess FProcess;
};

}  // namespace

TEST_F(ListViewer, OnADesktopAViewerStandsBelowTheToolBarInsideTheScreen) {
  if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  castra_test::XDisplay x(true);
  ASSERT_TRUE(x.Ok());
  QTemporaryDir runtime;
  QProcessEnvironment env = x.Env();
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("CASTRA_LOG_PORT", QString::number(server_->Log().Port()));
  struct TCase {
    const char* Program;
    const char* Caption;
    QStringList Args;  // eight: the viewers read only the tool bar's window
    int Top;           // where the frame's top must stand
  } cases[] = {
      // Argument 2 need not be a number: the viewers do not read it.
      {JOBROSTER_PATH, "^タスク管理", {"localhost", "port", "U", "*", "100", "50", "800", "38"}, 138},
      // Below a tool bar low on the screen: moved up to stay inside it.
      {HADLEY_PATH, "^ログインセッション管理", {"h", "27101", "U", "*", "900", "50", "800", "38"}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Program);
    ViewerProcess viewer(c.Program, c.Args, env);
    QStringList windows;
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !(windows = x.Windows(c.Caption)).isEmpty(); }, 20000));
    // Framed by the window manager, then moved where the viewer puts
    // itself: waited for (a loaded machine takes its time), then checked.
    ASSERT_TRUE(castra_test::WaitUntil([&] { return x.FrameExtents(windows.first())[2] > 0; }));
    std::map<QString, int> g;
    castra_test::WaitUntil([&] {
      g = x.FrameGeometry(windows.first());
      return g["X"] == 50 && (c.Top < 0 || g["Y"] == c.Top) && g["Y"] >= 0 && g["Y"] + g["HEIGHT"] <= 1024;
    });
    EXPECT_EQ(g["X"], 50);
    EXPECT_EQ(g["WIDTH"], 800 + x.FrameExtents(windows.first())[0] + x.FrameExtents(windows.first())[1]);
    if (c.Top >= 0) EXPECT_EQ(g["Y"], c.Top);
    EXPECT_GE(g["Y"], 0);
    EXPECT_LE(g["Y"] + g["HEIGHT"], 1024) << "runs off the screen's foot";
  }
}

TEST_F(ListViewer, OnADesktopASecondStartRaisesTheFirstAndEndsWell) {
  if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  castra_test::XDisplay x(true);
  ASSERT_TRUE(x.Ok());
  QTemporaryDir runtime;
  QProcessEnvironment env = x.Env();
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("CASTRA_LOG_PORT", QString::number(server_->Log().Port()));
  struct TCase {
    const char* Program;
    const char* Caption;
  } cases[] = {{HADLEY_PATH, "^ログインセッション管理"}, {JOBROSTER_PATH, "^タスク管理"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Program);
    ViewerProcess first(c.Program, {}, env);
    QStringList windows;
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !(windows = x.Windows(c.Caption)).isEmpty(); }, 20000));
    // Minimised: the second start must bring it back.
    x.Tool({"windowminimize", "--sync", windows.first()});
    ASSERT_TRUE(castra_test::WaitUntil([&] { return x.Windows(c.Caption).isEmpty(); }));
    ViewerProcess second(c.Program, {}, env);
    ASSERT_TRUE(second.Process().waitForFinished(20000));
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_TRUE(castra_test::WaitUntil([&] { return x.Windows(c.Caption).size() == 1; }))
        << "the first window is shown again";
    EXPECT_EQ(first.Process().state(), QProcess::Running);
  }
}
