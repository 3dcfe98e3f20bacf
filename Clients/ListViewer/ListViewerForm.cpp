#include "Clients/ListViewer/ListViewerForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidgetItem>

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/ScriptRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/RunRequest.h"
#include "Clients/common/ui/ToolForm.h"

namespace listviewer {

using castra::client::TRequestResult;
using castra::client::TServerLink;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra::ui::TRequestRunner;

namespace {

TRequestResult<TRows> TaskRows(const TServerLink& Link, bool ActiveOnly) {
  auto tasks = castra::client::JobRoster(Link, ActiveOnly);
  TRequestResult<TRows> r;
  static_cast<castra::client::TRequestOutcome&>(r) = tasks;
  for (const auto& t : tasks.Value)
    r.Value.push_back({t.Active, t.TaskID, t.IDX, t.LastReserved, t.Signal, t.ShortName, t.ScriptName});
  return r;
}

TRequestResult<TRows> SessionRows(const TServerLink& Link, bool) {
  auto sessions = castra::client::ListAllSessions(Link, false);
  TRequestResult<TRows> r;
  static_cast<castra::client::TRequestOutcome&>(r) = sessions;
  for (const auto& s : sessions.Value)
    r.Value.push_back({s.LoginName, s.SessionStart, s.LastUpdate, s.TerminalName, s.WebProxyAppServer, s.SessionToken});
  return r;
}

}  // namespace

QString WindowFieldsText(bool OutOfRange) {
  if (!OutOfRange) return QStringLiteral("コマンドラインのウィンドウ位置 (引数 5 から 8) に数値でないものがあります。");
  // Numbers all, yet refused: one of them, or the foot of the tool bar
  // (its top and height added), lies outside what a position can hold.
  return QStringLiteral("コマンドラインのウィンドウ位置 (引数 5 から 8) に範囲外の値があります。\n"
                        "各値と、引数 5 と 8 の和は -2147483648 から 2147483647 の範囲で指定してください。");
}

const TViewerKind& JobRosterKind() {
  static const TViewerKind kind{
      QStringLiteral("AppJobRoster"),
      "JobRoster",
      QStringLiteral("タスク管理・スクリプトプール") + QString(15, ' ') + "(JobRoster ver",
      TaskRows,
      3,
      {{" No", 40}, {"Active", 48}, {"Task ID", 120}, {"Index", 45}, {"開始時刻", 130}, {"Signal", 48},
       {"スクリプト名", 200}, {"スクリプトファイル名", 600}},
      castra::client::KillTask,
      2, 6,  // TaskID, ShortName
      true, true,
      QStringLiteral("ﾀｽｸ削除..."),
      "UpdateJobRoster", "JobRoster failed.",
      QStringLiteral("タスクリスト取得中にエラーが発生しました。"),
      QStringLiteral("リスト項目作成中にエラーが発生しました。 "),
      QStringLiteral("タスク削除中にエラーが発生しました。 "),
      "RemoveTask", "KillTask",
      QStringLiteral("下記のスクリプトファイルで実行中のタスクを削除します、続けますか?"),
      QStringLiteral("下記のタスクは既に終了しています。"),
      QStringLiteral("スクリプトファイル名: "),
      QStringLiteral("ﾀｽｸ管理ﾌﾟﾛｸﾞﾗﾑを終了"), QStringLiteral("ﾀｽｸﾘｽﾄを検索・更新 (F5)"),
      QStringLiteral("実行中ﾀｽｸの削除 (Del)")};
  return kind;
}

const TViewerKind& HadleyKind() {
  static const TViewerKind kind{
      QStringLiteral("Hadley"),
      "Hadley",
      QStringLiteral("ログインセッション管理") + QString(15, ' ') + "(Hadley ver",
      SessionRows,
      4,
      {{"   No", -1}, {"ログイン名", 90}, {"セッション開始", 130}, {"最終更新", 130}, {"端末名", 100},
       {"Webコマンド用サーバー", 140}, {"SessionToken", 180}},
      castra::client::DeleteSession,
      6, 1,  // SessionToken, LoginName
      false, false,
      QStringLiteral("ｾｯｼｮﾝ削除..."),
      "UpdateHadley", "ListAllSessions failed.",
      QStringLiteral("セッションリスト取得中にエラーが発生しました。"),
      QStringLiteral("リスト項目作成中にエラーが発生しました。 "),
      QStringLiteral("セッション情報削除中にエラーが発生しました。 "),
      "REMSESSION", "DeleteSession",
      QStringLiteral("下記のセッションを削除します、続けますか?"),
      QStringLiteral("下記のセッションは既に削除されています。"),
      QStringLiteral("ログイン名: "),
      QStringLiteral("ｾｯｼｮﾝ管理ﾌﾟﾛｸﾞﾗﾑを終了"), QStringLiteral("ｾｯｼｮﾝﾘｽﾄを検索・更新"),
      QStringLiteral("既存ｾｯｼｮﾝの削除")};
  return kind;
}

castra::client::TFlowOutcome RemoveRow(TRequestRunner& Runner, const TViewerKind& Kind, const TServerLink& Link,
                                       const std::string& Key) {
  castra::client::TFlowOutcome out;
  // The failure's log lines: the removal's request and why it failed (the
  // server's refusal, or why no reply came: a request that never reached
  // the server), then the flow's own, "<operation>:*EXCEPTION* " and the code.
  castra::ui::RunFlow(Runner, out, Kind.RemoveOperation, [&](castra::ui::TFlowSteps& S) {
    S.Begin(Kind.RemoveRequest);
    // A refusal of a row the server no longer lists (ended, or removed by
    // a removal whose reply was lost) is no failure: the row was gone.
    const auto stillThere = [&] {
      const TRequestResult<TRows> rows = Kind.List(Link, false);
      // The row's cells after its number: the key stands one before KeyColumn.
      const auto key = static_cast<std::size_t>(Kind.KeyColumn - 1);
      return castra::ui::StillThere(rows, rows.Value, [&](const std::vector<std::string>& Row) {
        return key < Row.size() && Row[key] == Key;
      });
    };
    S.Remove(Kind.Remove(Link, Key), stillThere,
             castra::client::NVErrorCodeSuffix(Kind.Module, Kind.RemoveOperation, "002"),
             Kind.RemoveOperation + ":*ERROR* " + Kind.RemoveRequest + " failed. ");
  });
  return out;
}

TListViewerForm::TListViewerForm(const TViewerKind& Kind, QWidget* Parent)
    : QMainWindow(Parent),
      FKind(Kind),
      FLink("localhost", castra::client::ServerPort()),
      FOperations(
          this, [this] { LoadList(); }, [this](const QString& Text) { FStatus->setText(Text); }) {
  setWindowTitle(castra::ui::VersionCaption(Kind.CaptionHead));
  resize(900, 420);
  QToolBar* bar = addToolBar(QStringLiteral("tools"));
  bar->setMovable(false);
  FExit = bar->addAction(QStringLiteral(" 終了 "), this, &TListViewerForm::ExitClick);
  FExit->setToolTip(Kind.ExitHint);
  FReload = bar->addAction(QStringLiteral(" 更新 "), this, &TListViewerForm::LoadList);
  FReload->setToolTip(Kind.ReloadHint);
  FReload->setShortcut(QKeySequence(Qt::Key_F5));
  FRemove = bar->addAction(QStringLiteral(" 削除 "), this, &TListViewerForm::RemoveSelected);
  FRemove->setToolTip(Kind.RemoveHint);
  FRemove->setShortcut(QKeySequence(QKeySequence::Delete));
  if (Kind.ActiveOnlyBox) {
    FActiveOnly = new QCheckBox(QStringLiteral("アクティブタスクのみを表示"), bar);
    FActiveOnly->setChecked(true);
    bar->addSeparator();
    bar->addWidget(FActiveOnly);
    connect(FActiveOnly, &QCheckBox::clicked, this, &TListViewerForm::LoadList);
  }
  FList = new castra::ui::TReportList(this);
  FList->SetColumns(Kind.Columns);
  FList->SetMultiSelect(true);
  FList->UseFixedFont();
  setCentralWidget(FList);
  FStatus = new QLabel(this);
  statusBar()->addWidget(FStatus, 1);
  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TListViewerForm::UpdateRemoveButton);
  UpdateRemoveButton();
  Log("FormCreate: program start.. ");
}

QString TListViewerForm::StatusText() const { return FStatus->text(); }

void TListViewerForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

void TListViewerForm::UpdateRemoveButton() { FRemove->setEnabled(!FList->selectedItems().isEmpty()); }

void TListViewerForm::LoadList() {
  const bool activeOnly = FKind.ActiveOnlyBox && FActiveOnly->isChecked();
  const TRequestResult<TRows> rows =
      castra::ui::RunRequest(this, [&] { return FKind.List(FLink, activeOnly); }, FKind.ListFailedBox);
  if (!rows.Ok) {
    // The user stopped it, or it did not start (another wait ran, or the
    // runner told that it could not): nothing failed that a log line or a
    // box should tell.
    if (rows.Cancelled()) return;
    Log(FKind.LoadOperation + ":*ERROR* " + FKind.ListFailedText + rows.Error);
    castra::ui::Dialogs().MessageBox(
        this, TBoxKind::Error,
        FKind.ListFailedBox +
            QString::fromStdString(castra::client::NVErrorCodeSuffix(FKind.Module, FKind.LoadOperation, "001")));
    return;
  }
  // A list that cannot be made whole is left empty, never half old.
  FList->ClearRows();
  try {
    QList<QStringList> shown;
    shown.reserve(static_cast<qsizetype>(rows.Value.size()));
    int number = 0;
    for (const std::vector<std::string>& row : rows.Value) {
      QStringList cells{QStringLiteral("%1").arg(++number, FKind.NumberWidth, 10, QChar('0'))};
      for (const std::string& cell : row) cells << QString::fromUtf8(cell.data(), static_cast<int>(cell.size()));
      shown.append(cells);
    }
    FList->SetRows(shown);
    FList->SetSorting(true);
  } catch (const std::exception& e) {
    if (FKind.Module == "Hadley") Log("UpdateHadley:*ERROR* session list error, " + std::string(e.what()));
    else Log(FKind.LoadOperation + ":*ERROR* task list error, " + std::string(e.what()));
    castra::ui::Dialogs().MessageBox(
        this, TBoxKind::Error,
        FKind.RowsFailedBox +
            QString::fromStdString(castra::client::NVErrorCodeSuffix(FKind.Module, FKind.LoadOperation, "002")));
  }
  UpdateRemoveButton();
}

void TListViewerForm::RemoveRows() {
  struct TRow {
    std::string Key;
    QString Name;
  };
  std::vector<TRow> rows;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FList->topLevelItem(i);
    if (item->isSelected()) rows.push_back({item->text(FKind.KeyColumn).toStdString(), item->text(FKind.NameColumn)});
  }
  std::vector<std::string> removed;  // the keys of the rows no longer on the server
  std::string lastRemoved;           // the key of the last row this removal removed
  bool yesToAll = false;
  for (const TRow& row : rows) {
    if (!yesToAll) {
      TAnswer a = castra::ui::Dialogs().MessageBox(
          this, TBoxKind::Removal, FKind.Question + "\n\n" + FKind.NameLabel + row.Name + "\n\n");
      if (a == TAnswer::No) continue;
      if (a == TAnswer::YesToAll) yesToAll = true;
      else if (a != TAnswer::Yes) return;
    }
    if (FKind.SkipEmptyKey && row.Key.empty()) continue;
    castra::client::TFlowOutcome outcome = RemoveRow(TRequestRunner::Of(this), FKind, FLink, row.Key);
    if (outcome.Done()) {
      // Gone before its removal: said and logged so, and the removal goes on.
      if (outcome.Gone) {
        if (FKind.Module == "Hadley") Log("RemoveSession: session already deleted, uid = " + row.Key);
        else Log("RemoveTask: task already ended, task id = " + row.Key);
        FOperations.Report(outcome, GoneReport(row.Name));
      } else {
        lastRemoved = row.Key;
      }
      removed.push_back(row.Key);
      continue;
    }
    castra::ui::LogStopped(outcome, FKind.RemoveOperation, "removal", std::to_string(removed.size()) + " removed");
    // A failure shows its box, a removal without a reply says it may have
    // been done; the list is read again after either, and after a Cancel
    // once the stopped removal had gone out. A Cancel before it went out
    // ends the work: the rows the server removed leave the list.
    FOperations.Report(outcome, {FKind.RemoveFailedBox});
    if (FOperations.DropRemoved(*FList, FKind.KeyColumn, removed)) UpdateRemoveButton();
    return;
  }
  if (!lastRemoved.empty()) {
    if (FKind.Module == "Hadley") Log("RemoveSession: session deleted, uid = " + lastRemoved);
    else Log("RemoveTask: tasks stopped, last task id = " + lastRemoved);
  }
}

castra::ui::TFlowReport TListViewerForm::GoneReport(const QString& Name) const {
  castra::ui::TFlowReport how;
  how.Gone = castra::ui::TBoxText().Own(FKind.Gone + "\n\n" + FKind.NameLabel).Outside(Name);
  return how;
}

void TListViewerForm::RemoveSelected() {
  if (FList->selectedItems().isEmpty()) return;
  FOperations.Run(FKind.RemovingText, FKind.RemoveOperation, [this] { RemoveRows(); });
}

void TListViewerForm::ExitClick() {
  if (castra::ui::Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) ==
      TAnswer::Ok) {
    close();
  }
}

int RunViewer(int argc, char** argv, const TViewerKind& Kind) {
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({Kind.Title, Kind.Module, true});
  if (!program.Start()) return program.StartExitCode();
  // Of the command line only the tool bar's window matters here (the
  // viewers talk to this machine's server and carry no session).
  std::vector<const char*> argp;
  for (const std::string& a : args) argp.push_back(a.c_str());
  argp.push_back(nullptr);
  castra::client::TToolStartup window;
  std::string problem;
  bool outOfRange = false;
  if (!castra::client::ReadBarWindow(static_cast<int>(args.size()), argp.data(), window, problem, &outOfRange)) {
    program.Log("FormCreate:*ERROR* " + problem);
    castra::ui::Dialogs().MessageBox(
        nullptr, TBoxKind::Stop,
        WindowFieldsText(outOfRange) + QString::fromStdString(castra::client::NVErrorCodeSuffix(Kind.Module, "FormCreate", "001")));
    return 1;
  }
  TListViewerForm form(Kind);
  program.SetMainWindow(&form);
  castra::ui::PlaceWindow(&form, castra::client::PlaceToolWindow(window, std::nullopt));
  form.show();
  form.LoadList();
  return app.exec();
}

}  // namespace listviewer
