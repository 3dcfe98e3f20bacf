/*
 * Runs a named script on the server with the parameters typed on the left and shows the pairs it
 * returns on the right. FormCreate must follow the constructor: it fills FStartup from the
 * arguments, points FLink at that server and loads the script names. Run reads the form, passes
 * the values to RunScript, which does the requests as one flow, and fills the results only after
 * Report has accepted the outcome. The plain and the forked run share this path and differ only in
 * the request sent and the names used in messages.
 */
#include "Clients/Mulgrave/MainForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/EditableCombo.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/RunRequest.h"
#include "Clients/common/ui/ToolForm.h"

namespace mulgrave {

namespace {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra::ui::TRequestRunner;

QString Suffix(const char* Place, const char* Code) {
  return QString::fromStdString(castra::client::NVErrorCodeSuffix(Module, Place, Code));
}

// One side of the splitter: its heading, the "クリア" button and its editor.
QWidget* EditorPane(const QString& Heading, const QString& ClearName, TKeyValueEditor* Editor) {
  auto* pane = new QWidget;
  auto* head = new QHBoxLayout;
  auto* label = new QLabel(Heading);
  label->setBuddy(Editor);
  auto* clear = new QPushButton(QStringLiteral("クリア"));
  clear->setObjectName(ClearName);
  clear->setAutoDefault(false);
  // This is the editor's own Clear, not QTableWidget::clear: it removes the rows themselves and
  // gives the parameter side its blank row back.
  QObject::connect(clear, &QPushButton::clicked, Editor, &TKeyValueEditor::Clear);
  head->addWidget(label, 1);
  head->addWidget(clear);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(2, 2, 2, 2);
  column->addLayout(head);
  column->addWidget(Editor, 1);
  return pane;
}

}  // namespace

castra::ui::TProgramInfo ProgramInfo() { return {QStringLiteral("Mulgrave"), Module, true}; }

// Pairs keep the order of the rows, and none is filtered out: a row with a blank key is passed on
// as well.
castra::client::TScriptPairs RunParams(const TKeyValueRows& Rows) {
  castra::client::TScriptPairs pairs;
  for (const auto& [key, value] : Rows) pairs.emplace_back(key.toStdString(), value.toStdString());
  return pairs;
}

// Certifies the session, then sends the script request, both inside one flow on Runner. It touches
// no widget; the caller reports the outcome. With Fork the step is ForkExecuteScript and the place
// ForkExecScript, otherwise ExecuteScript and ExecScript; the place goes into the error code and
// into the line of a stopped run.
castra::client::TFlowResult<castra::client::TScriptPairs> RunScript(TRequestRunner& Runner,
                                                                   const castra::client::TServerLink& Link,
                                                                   const std::string& SessionToken,
                                                                   const std::string& Name,
                                                                   const castra::client::TScriptPairs& Params,
                                                                   bool Fork) {
  castra::client::TFlowResult<castra::client::TScriptPairs> out;
  const char* place = Fork ? "ForkExecScript" : "ExecScript";
  const std::string request = Fork ? "ForkExecuteScript" : "ExecuteScript";
  // The flow logs its failure in the program's words: no line of its place.
  castra::ui::RunFlow(Runner, out, "", [&](castra::ui::TFlowSteps& S) {
    S.Begin("CertifySession");
    // Keeps the session alive; whether it certifies does not decide the run.
    if (castra::client::CertifySession(Link, SessionToken).Cancelled()) {
      // A Cancel during the certification ends the whole flow, so the script request is not sent
      // after it.
      S.Cancel();
      return;
    }
    // Without a name only the certification runs. TMainForm::Run tests the name again after its
    // report and shows the box for it.
    if (Name.empty()) return;
    S.Begin(request);
    const std::string fail = castra::client::NVErrorCodeSuffix(Module, place, "002");
    const std::string logLine = "ExecScript:*ERROR* " + request + " failed.";
    if (Fork) {
      // A forked run has no values to hand back, so out.Value stays empty.
      S.Write(castra::client::ForkExecuteScript(Link, Name, Params), fail, logLine);
      return;
    }
    const auto run = castra::client::ExecuteScript(Link, Name, Params);
    // The returned pairs are taken over only when Write accepts the run; otherwise out.Value stays
    // empty and the outcome tells why.
    if (S.Write(run, fail, logLine)) out.Value = run.Value;
  });
  // A run stopped or left without a reply after it went out: one line, named by its place.
  castra::ui::LogStopped(out, place, "script run");
  return out;
}

TMainForm::TMainForm(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  resize(860, 640);

  auto* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto action = [&](const char* Name, const QString& Text, const QString& Hint, const QKeySequence& Keys,
                    void (TMainForm::*Slot)()) {
    auto* a = bar->addAction(Text);
    a->setObjectName(QLatin1String(Name));
    a->setToolTip(Hint);
    a->setStatusTip(Hint);
    a->setShortcut(Keys);
    // The shortcut works wherever the focus is in this window, including inside the two editors.
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, Slot);
    return a;
  };
  FExit = action("ExitButton", QStringLiteral(" 終了 "), QStringLiteral("Mulgrave ﾌﾟﾛｸﾞﾗﾑを終了"),
                 QKeySequence(Qt::CTRL | Qt::Key_Q), &TMainForm::ExitClick);
  FExec = action("ExecButton", QStringLiteral(" 実行"), QStringLiteral("スクリプトの実行"), QKeySequence(Qt::CTRL | Qt::Key_R),
                 &TMainForm::ExecScript);
  FFork = action("ForkButton", QStringLiteral(" 別スレッド実行"),
                 QStringLiteral("別スレッドでスクリプト実行。制御は直ぐに返りますがリターン値は取得できません"),
                 QKeySequence(Qt::CTRL | Qt::Key_F), &TMainForm::ForkExecScript);

  auto* central = new QWidget(this);
  auto* top = new QHBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("スクリプト名"));
  FScriptName = castra::ui::EditableCombo("ScriptName", {}, nullptr);
  FScriptName->setMaxVisibleItems(30);
  FScriptName->setMinimumWidth(360);
  nameLabel->setBuddy(FScriptName);
  top->addWidget(nameLabel);
  top->addWidget(FScriptName, 1);

  // The parameters keep one blank row to type into; the results start with none and get theirs
  // from a run.
  FParams = new TKeyValueEditor(true);
  FParams->setObjectName(QStringLiteral("Params"));
  FResults = new TKeyValueEditor(false);
  FResults->setObjectName(QStringLiteral("Results"));
  FSplitter = new QSplitter(Qt::Horizontal);
  FSplitter->addWidget(EditorPane(QStringLiteral("リクエストパラメータ  g_params[....]"), QStringLiteral("ParamsClear"),
                                  FParams));
  FSplitter->addWidget(EditorPane(QStringLiteral("リターン値リスト script_result(g_taskid,...) "),
                                  QStringLiteral("ResultsClear"), FResults));
  // The parameters keep their width; the results take the rest.
  FSplitter->setStretchFactor(0, 0);
  FSplitter->setStretchFactor(1, 1);
  // 360 and 500 add up to the 860 of the window's starting width. When the window grows by 200,
  // the stretch factors give the gain to the results.
  FSplitter->setSizes({360, 500});

  auto* column = new QVBoxLayout(central);
  column->addLayout(top);
  column->addWidget(FSplitter, 1);
  setCentralWidget(central);
  // Qt links the tab order only between widgets of the same window, so this comes after the
  // layouts and the splitter have put them all under the central widget.
  setTabOrder(FScriptName, FParams);
  setTabOrder(FParams, FResults);
}

// Returns false when the common start-up refuses, before a link is made or a request sent. The
// link must be set from FStartup before UpdateScriptList uses it. A failed list does not change
// the result: the window still opens, and a script name can be typed by hand.
bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  if (!castra::ui::ToolFormCreate(this, {Module, QStringLiteral("スクリプトテスト") + QString(15, QLatin1Char(' ')) +
                                                     QStringLiteral("(Mulgrave ver")},
                                  Args, FStartup)) {
    return false;
  }
  FLink = castra::client::TServerLink(FStartup.Host, FStartup.Port);
  UpdateScriptList();
  FScriptName->setFocus();
  return true;
}

void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

void TMainForm::UpdateScriptList() {
  const QString failed = QStringLiteral("スクリプトリスト取得中にエラーが発生しました。");
  const auto scripts = castra::ui::RunRequest(this, [&] { return castra::client::SelectAllScript(FLink); }, failed);
  if (scripts.Ok) {
    // Clearing an editable combo box empties its text, and the first item added then becomes the
    // current one. The typed text is therefore saved first and put back last; at start-up this
    // leaves the field empty instead of showing the first script.
    const QString typed = FScriptName->currentText();
    FScriptName->clear();
    for (const std::string& name : scripts.Value) FScriptName->addItem(QString::fromStdString(name));
    FScriptName->setEditText(typed);
    return;
  }
  // A read the user stopped, or one that did not start, leaves the list as
  // it was, without a word of its own.
  if (scripts.Cancelled()) return;
  Log("UpdateScriptList:*ERROR* SelectAllScript failed." + scripts.Error);
  Dialogs().MessageBox(this, TBoxKind::Error, failed + Suffix("SelectAllScript", "001"));
}

void TMainForm::ExecScript() { Run(false); }
void TMainForm::ForkExecScript() { Run(true); }

// Shared body of both run commands. The name and the parameters are copied from the form before
// the flow starts, so the request works on the values as they stood at the command. The outcome is
// reported before the name is tested, so a certification the user stopped ends here without the
// box about a missing name.
void TMainForm::Run(bool Fork) {
  const char* place = Fork ? "ForkExecScript" : "ExecScript";
  const std::string name = FScriptName->currentText().toStdString();
  const castra::client::TScriptPairs params = RunParams(FParams->Rows());

  const auto run = RunScript(TRequestRunner::Of(this), FLink, FStartup.SessionToken, name, params, Fork);
  // A stopped run says whether the script may have run all the same, one
  // without a reply says so too; neither is a failure.
  if (!castra::ui::Report(this, run, {QStringLiteral("スクリプト実行中にエラーが発生しました。")})) return;
  if (name.empty()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("スクリプト名を指定してください。") + Suffix(place, "001"));
    return;
  }
  // Earlier results stay in view until a run has been accepted; a stopped or failed run, or a
  // missing name, leaves them alone. After a forked run the list ends up empty, because run.Value
  // holds nothing.
  FResults->Clear();
  // AppendRow does not check for repeated keys, so the pairs (a, 1) and (a, 2) would show as two
  // rows in the order received.
  for (const auto& [key, value] : run.Value) FResults->AppendRow(QString::fromStdString(key), QString::fromStdString(value));
}

void TMainForm::ExitClick() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) == TAnswer::Ok) close();
}

}  // namespace mulgrave
