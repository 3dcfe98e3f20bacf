// Mulgrave offscreen against the real server's SCRIPT: the script list,
// runs with parameters that hold markup, the results as the run stored
// them, forked runs, the boxes of each failure, and what a run stopped by
// the user (or by the window's close) or left without a reply (the link
// cut, the server stopped) leaves said.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/SessionCalls.h"
#include "Clients/Mulgrave/MainForm.h"
#include "kovel/KovelTools.h"
#include "Clients/common/ui/CancelNotice.h"
#include "kovel/Lines.h"
#include "support/CancelKeys.h"
#include "support/CastraServer.h"
#include "support/KeyFocus.h"
#include "support/LostReply.h"
#include "support/ProgramEvents.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;
using mulgrave::TKeyValueRows;

namespace {

QStringList ComboItems(const QComboBox* Box) {
  QStringList items;
  for (int i = 0; i < Box->count(); ++i) items << Box->itemText(i);
  return items;
}

}  // namespace

class Mulgrave : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("SESSION", "ONLINE")) << server_->StderrText();
    ASSERT_TRUE(server_->WaitModule("SCRIPT", "ONLINE")) << server_->StderrText();
    const std::filesystem::path scripts = std::filesystem::path(server_->ConfigFolder()) / "Scripts" / "tester";
    std::filesystem::create_directories(scripts);
    castra_test::WriteFileBytes(scripts / "echo.lua",
                                "for k, v in pairs(g_params) do script_result(g_taskid, 'got ' .. k, v) end\n");
    castra_test::WriteFileBytes(scripts / "none.lua", "local stored = 0\n");
    castra_test::WriteFileBytes(scripts / "mark.lua", "set_shared_data('mulgrave-mark', g_params.mark)\n");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A form started as the tool bar client starts it.
  std::unique_ptr<mulgrave::TMainForm> Started(int Port = 0) {
    const std::string token = session_test::NewSession(*server_, {{"LoginName", "tester"}, {"UserUID", "U-1"}});
    auto form = std::make_unique<mulgrave::TMainForm>();
    const std::vector<std::string> args{"Mulgrave", "127.0.0.1", std::to_string(Port ? Port : server_->Port()),
                                        "U-1", token};
    started_ = form->FormCreate(args);
    if (started_) {
      EXPECT_TRUE(castra_test::ShowActive(form.get()));
    }
    return form;
  }

  // The value tester/mark stored from its "mark" parameter.
  static std::string Mark() {
    return castra_test::ReplyNode(server_->Call(session_test::Request("GetGlobalParam", {{"Key", "mulgrave-mark"}})),
                                  "Value");
  }

  // Form ready to run tester/mark with Value; the results hold one row
  // that a run which stores nothing keeps, the stored mark is "before",
  // and no box has shown yet.
  void ReadyMarkRun(mulgrave::TMainForm& Form, const QString& Value) {
    Form.Results()->Clear();
    Form.Results()->AppendRow("kept", "row");
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(
                  session_test::Request("UpdateGlobalParam", {{"Key", "mulgrave-mark"}, {"Value", "before"}}))),
              "Success");
    Form.ScriptName()->setEditText("tester/mark");
    Form.Params()->item(0, 0)->setText("mark");
    Form.Params()->item(0, 1)->setText(Value);
    dialogs.Boxes.clear();
  }

  castra_test::ScriptedDialogs dialogs;
  bool started_ = false;
  static CastraServer* server_;
};

CastraServer* Mulgrave::server_ = nullptr;

// The lines of the parameter block in a run request of Rows.
static kovel::Lines ParamsBlockOf(const TKeyValueRows& Rows) {
  const kovel::Lines lines = castra::client::ScriptRunRequest("s", mulgrave::RunParams(Rows), false).Lines();
  auto first = std::find(lines.begin(), lines.end(), "  <List>");
  auto last = std::find(lines.begin(), lines.end(), "  </List>");
  if (first == lines.end() || last == lines.end()) return {};
  return kovel::Lines(first, last + 1);
}

TEST(MulgraveParams, TheBlockCarriesEveryRowEscapedForTheProtocol) {
  // The untouched editor shows one empty row, and a run sends it.
  mulgrave::TKeyValueEditor editor(true);
  EXPECT_EQ(ParamsBlockOf(editor.Rows()),
            (kovel::Lines{"  <List>", "    <Params>", "      <Item>", "        <Key></Key>", "        <Value></Value>",
                          "      </Item>", "    </Params>", "  </List>"}));
  editor.Clear();
  EXPECT_EQ(editor.Rows().size(), 1u);
  const kovel::Lines block = ParamsBlockOf({{"a&b", "x<y>\"z\""}});
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[3], "        <Key>a@#38;b</Key>");
  EXPECT_EQ(block[4].find("        <Value>x@#60;y"), 0u) << block[4];
  EXPECT_EQ(block[4].find_first_of("<>", 15), block[4].rfind("</Value>")) << "no markup inside the value: " << block[4];

  // The result editor shows no row once cleared.
  mulgrave::TKeyValueEditor results(false);
  results.AppendRow("k", "v");
  results.Clear();
  EXPECT_TRUE(results.Rows().empty());
}

TEST(MulgraveParams, AKeyTypedIntoASecondRowIsRefused) {
  castra_test::ScriptedDialogs dialogs;
  mulgrave::TKeyValueEditor editor(true);
  editor.item(0, 0)->setText("k");
  editor.InsertRowBelow();
  editor.item(1, 0)->setText("k");
  EXPECT_EQ(editor.Rows(), (TKeyValueRows{{"k", ""}, {"", ""}}));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  editor.item(1, 0)->setText("other");
  editor.setCurrentCell(0, 0);
  editor.RemoveCurrentRow();
  editor.RemoveCurrentRow();
  EXPECT_EQ(editor.Rows(), (TKeyValueRows{{"", ""}})) << "the parameter editor keeps one row";
}

TEST(MulgraveParams, ControlCharactersTypedIntoACellGoAsFromEveryTypedText) {
  castra_test::ScriptedDialogs dialogs;
  mulgrave::TKeyValueEditor editor(true);
  const QChar soh(0x01), esc(0x1B), del(0x7F), tab('\t');
  editor.item(0, 0)->setText(QString("k") + tab + "ey" + soh);
  editor.item(0, 1)->setText(QString("a") + tab + "b" + soh + "c" + esc + "d" + del + "e\n");
  // The row shows what a run passes on.
  EXPECT_EQ(editor.item(0, 1)->text(), "abcde");
  EXPECT_EQ(editor.Rows(), (TKeyValueRows{{"key", "abcde"}}));
  // A key that is another row's once its control characters go is refused.
  editor.InsertRowBelow();
  editor.item(1, 0)->setText(QString("key") + del);
  EXPECT_EQ(editor.Rows(), (TKeyValueRows{{"key", "abcde"}, {"", ""}}));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  // What a run gave back is shown as the server gave it.
  mulgrave::TKeyValueEditor results(false);
  results.AppendRow("k", QString("a") + tab + "b");
  EXPECT_EQ(results.Rows(), (TKeyValueRows{{"k", QString("a") + tab + "b"}}));
}

TEST_F(Mulgrave, ListsTheScriptsAndShowsWhatARunStored) {
  auto form = Started();
  ASSERT_TRUE(started_) << dialogs.Texts().join("|").toStdString();
  EXPECT_TRUE(form->windowTitle().startsWith("スクリプトテスト" + QString(15, ' ') + "(Mulgrave ver"));
  EXPECT_EQ(ComboItems(form->ScriptName()), (QStringList{"tester/echo", "tester/mark", "tester/none"}));
  EXPECT_EQ(form->ScriptName()->maxVisibleItems(), 30);

  // Markup in keys and values reaches the script and comes back as typed.
  form->ScriptName()->setEditText("tester/echo");
  form->Params()->item(0, 0)->setText("a&b");
  form->Params()->item(0, 1)->setText("x<y> & \"z\"");
  form->Params()->InsertRowBelow();
  form->Params()->item(1, 0)->setText("日本語");
  form->Params()->item(1, 1)->setText("値");
  QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  TKeyValueRows got = form->Results()->Rows();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (TKeyValueRows{{"got a&b", "x<y> & \"z\""}, {"got 日本語", "値"}}));

  // A script that stores nothing leaves the results empty.
  form->ScriptName()->setEditText("tester/none");
  form->ExecScript();
  EXPECT_TRUE(form->Results()->Rows().empty());
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(Mulgrave, EnterInTheScriptNameKeepsTheNameShownAndTheRunUsesIt) {
  auto form = Started();
  ASSERT_TRUE(started_);
  QComboBox* name = form->ScriptName();
  ASSERT_EQ(ComboItems(name), (QStringList{"tester/echo", "tester/mark", "tester/none"}));
  form->Params()->item(0, 0)->setText("k");
  form->Params()->item(0, 1)->setText("v");
  // A name after the first item, and one the list does not hold.
  for (const QString& shown : {QStringLiteral("tester/none"), QStringLiteral("tester/missing")}) {
    SCOPED_TRACE(shown.toStdString());
    dialogs.Boxes.clear();
    name->setEditText(shown);
    // Reached with Tab, the name all selected; Enter, then Ctrl+R. (The
    // window active again first: the last run's busy box may have taken it.)
    ASSERT_TRUE(castra_test::GiveFocus(name));
    name->clearFocus();
    name->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(name->lineEdit()->selectedText(), shown);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(name->currentText(), shown);
    form->Results()->AppendRow("old", "row");
    QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
    if (shown == "tester/none") {
      // The script that stores nothing ran, not the echo of the first item.
      EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
      EXPECT_TRUE(form->Results()->Rows().empty());
    } else {
      // No such script: the server's failure, never the echo's results.
      ASSERT_EQ(dialogs.Boxes.size(), 1u);
      EXPECT_EQ(dialogs.Boxes[0].Text, "スクリプト実行中にエラーが発生しました。 (Mulgrave-ExecScript-002)");
      EXPECT_EQ(form->Results()->Rows(), (TKeyValueRows{{"old", "row"}}));
    }
  }
}

TEST_F(Mulgrave, AForkedRunStartsAndClearsTheResults) {
  auto form = Started();
  ASSERT_TRUE(started_);
  form->Results()->AppendRow("old", "row");
  form->ScriptName()->setEditText("tester/mark");
  form->Params()->item(0, 0)->setText("mark");
  form->Params()->item(0, 1)->setText("forked <run>");
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  EXPECT_TRUE(form->Results()->Rows().empty());
  std::string mark;
  for (int i = 0; i < 100 && mark.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mark = castra_test::ReplyNode(server_->Call(session_test::Request("GetGlobalParam", {{"Key", "mulgrave-mark"}})),
                                  "Value");
  }
  EXPECT_EQ(kovel::XmtReplaceXMLText(mark, false), "forked <run>");
}

// The request carries what CP932 cannot hold as character references, and
// the script keeps every character: such texts reach it, and its results
// come back, as themselves.
TEST_F(Mulgrave, TextsCP932CannotHoldReachTheScriptAsThemselves) {
  auto form = Started();
  ASSERT_TRUE(started_);
  for (const QString value : {QStringLiteral("TOWER-é-€-😀"), QStringLiteral("¥100 ‾〜¬−‖¢£—"),
                              QStringLiteral("TOWER-あ-①")}) {
    SCOPED_TRACE(value.toStdString());
    ReadyMarkRun(*form, value);
    form->ExecScript();
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(QString::fromStdString(kovel::XmtReplaceXMLText(Mark(), false)), value);
  }
  dialogs.Boxes.clear();
  form->ScriptName()->setEditText("tester/echo");
  form->Params()->item(0, 0)->setText(QStringLiteral("märk€"));
  form->Params()->item(0, 1)->setText(QStringLiteral("¥100 😀"));
  form->ExecScript();
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(form->Results()->Rows(), (TKeyValueRows{{QStringLiteral("got märk€"), QStringLiteral("¥100 😀")}}));
}

TEST_F(Mulgrave, FailuresShowTheirBoxAndKeepTheResults) {
  auto form = Started();
  ASSERT_TRUE(started_);
  form->Results()->AppendRow("kept", "row");
  struct TCase {
    QString Name;
    bool Fork;
    QString Box;
  };
  const TCase cases[] = {
      {"", false, "スクリプト名を指定してください。 (Mulgrave-ExecScript-001)"},
      {"", true, "スクリプト名を指定してください。 (Mulgrave-ForkExecScript-001)"},
      {"tester/missing", false, "スクリプト実行中にエラーが発生しました。 (Mulgrave-ExecScript-002)"},
      {"tester/missing", true, "スクリプト実行中にエラーが発生しました。 (Mulgrave-ForkExecScript-002)"},
  };
  for (const TCase& c : cases) {
    dialogs.Boxes.clear();
    form->ScriptName()->setEditText(c.Name);
    c.Fork ? form->ForkExecScript() : form->ExecScript();
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << c.Name.toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(dialogs.Boxes[0].Text, c.Box);
    EXPECT_EQ(form->Results()->Rows(), (TKeyValueRows{{"kept", "row"}}));
  }

  // Exit asks first; Cancel keeps the window.
  dialogs.Boxes.clear();
  dialogs.Answers = {TAnswer::Cancel};
  form->ExitClick();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "アプリケーションを終了します。");
  EXPECT_TRUE(form->isVisible());
}

TEST_F(Mulgrave, AStoppedRunShowsNoFailureAndSaysWhenTheScriptMayHaveRun) {
  castra_test::ProgramEvents events(server_->Log(), "Mulgrave", mulgrave::Module);
  ASSERT_TRUE(events.Ok());
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  auto form = Started(relay.Port());
  ASSERT_TRUE(started_);
  enum class TStop { HeldReply, FrozenServer, WindowClosed };
  struct TCase {
    const char* Name;
    bool Fork;
    TStop Stop;
    QStringList Boxes;  // after the stop
    bool Ran;           // the script ran (the server did the request)
  };
  const QString mayHaveRun = QString::fromUtf8(castra::ui::MayHaveChangedText);
  const TCase cases[] = {
      // The run reached the server and ran; its reply never came.
      {"Esc while the reply of ExecuteScript is held", false, TStop::HeldReply, {mayHaveRun}, true},
      {"Esc while the reply of ForkExecuteScript is held", true, TStop::HeldReply, {mayHaveRun}, true},
      // Stopped before anything reached the server: nothing to say.
      {"Esc while the server is frozen", false, TStop::FrozenServer, {}, false},
      // The window is closed while it waits (the tool bar client ends its
      // tools, or the user closes it): the wait stops as on Cancel, and the
      // run that had reached the server may have run.
      {"the window closed during the wait", false, TStop::WindowClosed, {mayHaveRun}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    form->show();
    ASSERT_NO_FATAL_FAILURE(ReadyMarkRun(*form, c.Name));
    events.Forget();
    if (c.Stop == TStop::FrozenServer) server_->Freeze();
    else relay.HoldRepliesAfter(1);  // the session's certification passes
    QTimer closer;
    if (c.Stop == TStop::WindowClosed) {
      QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!relay.WaitHeld(0)) return;
        closer.stop();
        form->close();
      });
      closer.start(10);
    }
    castra_test::CancelKeys esc([&] {
      return c.Stop == TStop::FrozenServer || (c.Stop == TStop::HeldReply && relay.WaitHeld(0));
    });
    c.Fork ? form->ForkExecScript() : form->ExecScript();
    server_->Thaw();
    relay.HoldReplies(false);
    EXPECT_EQ(esc.Pressed(), c.Stop == TStop::WindowClosed ? 0 : 1);
    EXPECT_EQ(dialogs.Texts(), c.Boxes);
    for (const auto& box : dialogs.Boxes) EXPECT_EQ(box.Kind, TBoxKind::Warning);
    EXPECT_EQ(form->Results()->Rows(), (TKeyValueRows{{"kept", "row"}}));
    const std::vector<std::string> failures = events.Failures();
    EXPECT_TRUE(failures.empty()) << failures.front();
    if (c.Stop == TStop::WindowClosed) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000)) << "closed once the wait ended";
    }
    // A forked run goes on in the server after its reply.
    const std::string expected = c.Ran ? c.Name : "before";
    EXPECT_TRUE(castra_test::WaitUntil([&] { return Mark() == expected; })) << Mark();
  }
  // A stopped read of the script list leaves the list, without a word.
  dialogs.Boxes.clear();
  events.Forget();
  const int scripts = form->ScriptName()->count();
  server_->Freeze();
  {
    castra_test::CancelKeys esc;
    form->UpdateScriptList();
    server_->Thaw();
    EXPECT_EQ(esc.Pressed(), 1);
  }
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(form->ScriptName()->count(), scripts);
  EXPECT_TRUE(events.Failures().empty());
}

TEST_F(Mulgrave, ARunWithoutAReplyAndWithoutCancelSaysTheScriptMayHaveRunNeverThatItFailed) {
  castra_test::ProgramEvents events(server_->Log(), "Mulgrave", mulgrave::Module);
  ASSERT_TRUE(events.Ok());
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  auto form = Started(relay.Port());
  ASSERT_TRUE(started_);
  struct TCase {
    const char* Name;
    bool Fork;
    bool ServerStops;  // else the link is cut
  };
  const TCase cases[] = {
      {"ExecuteScript, the link broke after it went out", false, false},
      {"ForkExecuteScript, the link broke after it went out", true, false},
      {"ExecuteScript, the server stopped after it went out", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(ReadyMarkRun(*form, c.Name));
    events.Forget();
    {
      castra_test::LostReply lost(relay, *server_, c.ServerStops);
      relay.HoldRepliesAfter(1);  // the session's certification passes
      c.Fork ? form->ForkExecScript() : form->ExecScript();
      ASSERT_TRUE(lost.Lost()) << "the run's reply was never held";
    }
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_TRUE(castra_test::SaysNoReply(dialogs.Boxes[0].Text));
    EXPECT_EQ(form->Results()->Rows(), (TKeyValueRows{{"kept", "row"}}));
    int noReply = 0;
    for (const std::string& line : events.Texts()) {
      EXPECT_EQ(line.find("ExecScript:*ERROR*"), std::string::npos) << "logged as a failed run: " << line;
      if (line.find("got no reply") == std::string::npos) continue;
      // One line, named by the run's place.
      ++noReply;
      const std::string head = std::string(c.Fork ? "ForkExecScript: script run got no reply, ForkExecuteScript"
                                                  : "ExecScript: script run got no reply, ExecuteScript") +
                               " was sent and may have been done (";
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    }
    EXPECT_EQ(noReply, 1) << testing::PrintToString(events.Texts());
    EXPECT_TRUE(castra_test::WaitUntil([&] { return Mark() == c.Name; })) << "the script ran: " << Mark();
  }
}

TEST_F(Mulgrave, AScriptListThatFailsShowsItsBox) {
  // The session check passes; then the server is gone for the list.
  auto form = std::make_unique<mulgrave::TMainForm>();
  form->UpdateScriptList();  // no host or port: the request cannot be sent
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "スクリプトリスト取得中にエラーが発生しました。 (Mulgrave-SelectAllScript-001)");
  EXPECT_EQ(form->ScriptName()->count(), 0);
}
