#include "Clients/Vesper/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <set>
#include <stdexcept>
#include <thread>

#include "Clients/Vesper/DetailConfigForm.h"
#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/Vesper/DeviceForm.h"
#include "Clients/Vesper/DeviceList.h"
#include "Clients/Vesper/DeviceSettings.h"
#include "Clients/Vesper/SmallForms.h"
#include "Clients/common/AlarmRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"
#include "kovel/KOVELCancel.h"

namespace vesper {

using castra::client::NVErrorCodeSuffix;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// The columns after "No": the record's elements in this order.
enum TColumn { ColNo, ColEnabled, ColType, ColAlert, ColName, ColGroup, ColHost, ColPort, ColLost, ColUID };

const char* const kNoTarget = "有効なデバイスが選択されていません。";
const char* const kNotRestartedText =
    "アラームモジュールは再起動していません。変更が保存されていれば、「ﾘｽﾀｰﾄ」で再起動すると有効になります。";
const char* const kNoListText =
    "デバイスリストを読み込んでいないため、追加できません。「 更新 」でデバイスリストを読み込んでから、もう一度追加してください。";

// Waits Ms on the work's thread; returns early when the user cancelled.
void Pause(int Ms) { kovel::PauseUnlessCancelled(Ms); }

QString Mark(const std::string& TrueFalse) { return TrueFalse == "True" ? QStringLiteral("○") : QStringLiteral(" "); }

bool NotVurovure(const std::string& T) { return T != "VUROVURE"; }
bool WithDisplay(const std::string& T) { return T != "VUROVURE" && T != "RUNDLE"; }
bool WithROM(const std::string& T) { return T == "PULSOR" || T == "VUROVURE"; }

}  // namespace

TMainForm::TMainForm(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  ShowModal = [](QDialog& D) { return D.exec() == QDialog::Accepted; };
  resize(1040, 520);
  FRunner = &castra::ui::TRequestRunner::Of(this);

  QToolBar* bar = addToolBar(QStringLiteral("tools"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setMovable(false);
  auto add = [&](const QString& Caption, const QString& Hint, void (TMainForm::*Slot)(), const char* Name) {
    QAction* a = bar->addAction(Caption, this, Slot);
    a->setToolTip(Hint);
    a->setObjectName(QString::fromLatin1(Name));
    return a;
  };
  ExitAct = add(QStringLiteral(" 終了 "), QStringLiteral("ｱﾗｰﾑ管理ﾌﾟﾛｸﾞﾗﾑを終了"), &TMainForm::ExitClick, "ToolButton2");
  bar->addSeparator();
  RefreshAct = add(QStringLiteral(" 更新 "), QStringLiteral("ｱﾗｰﾑﾘｽﾄを更新・表示 (F5)"), &TMainForm::UpdateAlarmList, "ToolButton4");
  bar->addSeparator();
  ModifyAct = add(QStringLiteral(" 変更 "), QStringLiteral("ｱﾗｰﾑ設定の変更 (Enter)"), &TMainForm::ModifyClick, "ToolButton6");
  AddAct = add(QStringLiteral(" 追加 "), QStringLiteral("新規ｱﾗｰﾑの追加 (Ctrl+N)"), &TMainForm::AddClick, "ToolButton7");
  RemoveAct = add(QStringLiteral(" 削除 "), QStringLiteral("既存ｱﾗｰﾑの削除 (Del)"), &TMainForm::RemoveClick, "ToolButton8");
  RestartAct = add(QStringLiteral("ﾘｽﾀｰﾄ"), QStringLiteral("ｱﾗｰﾑｻｰﾋﾞｽﾓｼﾞｭｰﾙﾘｽﾀｰﾄ"), &TMainForm::RestartClick, "ToolButton14");
  bar->addSeparator();
  LampTestAct = add(QStringLiteral(" 試験 "), QStringLiteral("ｱﾗｰﾑ点灯試験 (Ctrl+T)"), &TMainForm::LampTestClick, "ToolButton10");
  MessageAct = add(QStringLiteral("ﾒｯｾｰｼﾞ"), QStringLiteral("ﾒｯｾｰｼﾞ表示試験"), &TMainForm::MessageClick, "ToolButton11");
  ErrorResetAct = add(QStringLiteral("ｴﾗｰﾘｾｯﾄ"), QStringLiteral("接続ｴﾗｰﾘｾｯﾄ (全ﾃﾞﾊﾞｲｽ)"), &TMainForm::ErrorResetClick, "ToolButton13");
  SyncClockAct = add(QStringLiteral("時刻同期"), QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽｸﾛｯｸの時刻をｻｰﾊﾞｰに合わせる"), &TMainForm::SyncClockClick, "ToolButton9");
  ConfigAct = add(QStringLiteral(" 機能 "), QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽの詳細機能設定"), &TMainForm::ConfigClick, "ToolButton15");
  ADFlagsAct = add(QStringLiteral("A/D監視"), QStringLiteral("A/Dレンジチェック有効フラグ操作"), &TMainForm::ADFlagsClick, "ToolButton16");
  EraseAct = add(QStringLiteral("設定消去"), QStringLiteral("デバイス上の設定情報(EEPROMデータ)を削除"), &TMainForm::EraseClick, "ToolButton17");
  bar->addSeparator();
  RefreshAct->setShortcut(QKeySequence(Qt::Key_F5));
  ModifyAct->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  AddAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  RemoveAct->setShortcut(QKeySequence(QKeySequence::Delete));
  LampTestAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->addWidget(new QLabel(QStringLiteral("アラームデバイス一覧"), central));
  FList = new castra::ui::TReportList(central);
  FList->setObjectName(QStringLiteral("ListView1"));
  FList->SetColumns({{QStringLiteral("No"), 30}, {QStringLiteral("使用"), 45}, {QStringLiteral("ﾃﾞﾊﾞｲｽﾀｲﾌﾟ"), 80},
                     {QStringLiteral("ｼｽﾃﾑｱﾗｰﾄ"), 60}, {QStringLiteral("ﾃﾞﾊﾞｲｽ名"), 130}, {QStringLiteral("ｸﾞﾙｰﾌﾟ名"), 80},
                     {QStringLiteral("ﾎｽﾄ名"), 135}, {QStringLiteral("ﾎﾟｰﾄ番号"), 80}, {QStringLiteral("接続ｴﾗｰ"), 140},
                     {QStringLiteral("UID"), 120}});
  FList->SetMultiSelect(true);
  layout->addWidget(FList);
  setCentralWidget(central);
  FStatus = new QLabel(this);
  statusBar()->addWidget(FStatus, 1);

  FPopup = new QMenu(this);
  N1 = FPopup->addAction(QStringLiteral("同じデバイスタイプを選択"), this, &TMainForm::SelectSameDeviceType);
  N2 = FPopup->addAction(QStringLiteral("同じグループ名を選択"), this, &TMainForm::SelectSameGroup);
  FPopup->addSeparator();
  N4 = FPopup->addAction(QStringLiteral("全て選択"), this, &TMainForm::SelectAllDevices);
  N5 = FPopup->addAction(QStringLiteral("全て未選択"), this, &TMainForm::DeselectAllDevices);
  N4->setShortcut(QKeySequence::SelectAll);
  N4->setShortcutContext(Qt::WindowShortcut);
  addAction(N4);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& P) { FPopup->popup(FList->viewport()->mapToGlobal(P)); });
  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::SelectionChanged);
  connect(FList, &QTreeWidget::currentItemChanged, this, &TMainForm::SelectionChanged);
  connect(FList, &QTreeWidget::itemDoubleClicked, this, [this] { ModifyClick(); });
  connect(FRunner, &castra::ui::TRequestRunner::StepShown, FStatus, &QLabel::setText);

  // Created once and reused: each keeps the values of its last use.
  FDeviceForm = new TDeviceForm(this);
  FMessageForm = new TMessageForm(this);
  FDetailForm = new TDetailConfigForm(this);
  FADForm = new TADRangeCheckRunForm(this);
  UpdateButtonStates();
}

TMainForm::~TMainForm() = default;

bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  const QString head = QStringLiteral("アラーム管理") + QString(11, ' ') + QStringLiteral("(Vesper ver");
  return castra::ui::ToolFormCreate(this, {Module, head}, Args, FStartup);
}

void TMainForm::UseServer(const std::string& Host, int Port, const std::string& Token) {
  FStartup.Host = Host;
  FStartup.Port = Port;
  FStartup.SessionToken = Token;
}

castra::client::TServerLink TMainForm::Link() const { return {FStartup.Host, FStartup.Port}; }

QString TMainForm::StatusText() const { return FStatus->text(); }

void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

void TMainForm::ErrorBox(const QString& Text, const std::string& Place, const std::string& Code) {
  castra::ui::Dialogs().MessageBox(this, TBoxKind::Error,
                                   Text + QString::fromStdString(NVErrorCodeSuffix(Module, Place, Code)));
}

bool TMainForm::Confirm(const QString& Question) {
  return castra::ui::Dialogs().MessageBox(this, TBoxKind::Confirm, Question) == TAnswer::Ok;
}

bool TMainForm::Run(const std::function<void()>& Work, bool Cancellable) {
  const auto ran = FRunner->Run(Work, Cancellable);
  if (ran == castra::ui::TRequestRunner::TOutcome::Cancelled) FStopped = true;
  return ran == castra::ui::TRequestRunner::TOutcome::Done;
}

bool TMainForm::RunCommand(const std::function<castra::client::TRequestOutcome()>& Send) {
  castra::client::TRequestOutcome sent;
  if (Run([&] { sent = Send(); })) return true;
  castra::ui::ShowCancelled(this, sent.Ok || sent.MayHaveRun());
  return false;
}

void TMainForm::Stopped(bool MayHaveChanged, const QString& State) {
  FStopped = true;
  castra::ui::ShowCancelled(this, MayHaveChanged, State);
}

void TMainForm::Step(const std::string& Text) { FRunner->ShowStep(QString::fromStdString(Text)); }

int TMainForm::Position(const QTreeWidgetItem* Row) { return Row->text(ColNo).toInt() - 1; }

void TMainForm::Action(const QString& Status, const char* Place, const std::function<void()>& Work) {
  FStatus->setText(Status);
  FStopped = false;
  try {
    Work();
  } catch (const std::exception& e) {
    // What the action did not expect (a record that does not read, a
    // cached list that does not parse): shown as it is.
    Log(std::string(Place) + ":*ERROR* " + e.what());
    castra::ui::Dialogs().MessageBox(this, TBoxKind::Error, QString::fromStdString(e.what()));
  }
  FStatus->clear();
  // A stopped action starts no further wait: the list is read again on
  // the next refresh.
  if (!FStopped) UpdateAlarmList();
}

void TMainForm::ExitClick() {
  if (Confirm(QStringLiteral("アプリケーションを終了します。"))) close();
}

void TMainForm::UpdateAlarmList() {
  castra::client::TRequestResult<TAlarmDeviceList> read;
  const bool ran = Run([&] {
    castra::client::CertifySession(Link(), FStartup.SessionToken);
    read = castra::client::GetAlarmDeviceList(Link(), true);
  });
  if (!ran) return;  // cancelled: the list stays as it was
  if (!read.Ok) {
    Log("UpdateAlarmList:*ERROR* GetAlarmDeviceList failed." + read.Error);
    ErrorBox(QStringLiteral("デバイスリスト取得中にエラーが発生しました。 "), "UpdateAlarmList", "001");
    return;
  }
  FCachedList = std::move(read.Value);
  QList<QStringList> rows;
  rows.reserve(static_cast<qsizetype>(FCachedList.Devices.size()));
  int number = 0;
  for (const TAlarmDevice& r : FCachedList.Devices) {
    rows.append({QStringLiteral("%1").arg(++number, 3, 10, QChar('0')), Mark(r.Enabled),
                 QString::fromStdString(r.Type), Mark(r.IsSystemAlertDevice), QString::fromStdString(r.Name),
                 QString::fromStdString(r.Group), QString::fromStdString(r.HostName),
                 QString::fromStdString(r.PortNumber), QString::fromStdString(r.LostConnection),
                 QString::fromStdString(r.UID)});
  }
  FList->SetRows(rows);
  FList->SetSorting(true);
  UpdateButtonStates();
}

void TMainForm::SelectionChanged() {
  QTreeWidgetItem* current = FList->currentItem();
  if (!FBulkSelection && current != nullptr && current->isSelected()) {
    FRememberedType = current->text(ColType);
    FRememberedGroup = current->text(ColGroup);
  }
  UpdateButtonStates();
}

void TMainForm::UpdateButtonStates() {
  const int n = FList->topLevelItemCount();
  const int s = static_cast<int>(FList->selectedItems().size());
  auto set = [](std::initializer_list<QAction*> On, std::initializer_list<QAction*> Off) {
    for (QAction* a : On) a->setEnabled(true);
    for (QAction* a : Off) a->setEnabled(false);
  };
  if (s == n)
    set({AddAct, RemoveAct, RestartAct, LampTestAct, MessageAct, ErrorResetAct, SyncClockAct, N5},
        {ModifyAct, ConfigAct, ADFlagsAct, EraseAct, N1, N2, N4});
  if (s == 0)
    set({AddAct, RestartAct, ErrorResetAct, N4},
        {ModifyAct, RemoveAct, LampTestAct, MessageAct, SyncClockAct, ConfigAct, ADFlagsAct, EraseAct, N1, N2, N5});
  if (s > 0 && s < n)
    set({AddAct, RemoveAct, RestartAct, LampTestAct, MessageAct, ErrorResetAct, SyncClockAct, N1, N2, N4, N5},
        {ModifyAct, ConfigAct, ADFlagsAct, EraseAct});
  if (s == 1)
    set({AddAct, RemoveAct, RestartAct, LampTestAct, MessageAct, ErrorResetAct, SyncClockAct, ModifyAct, ConfigAct,
         ADFlagsAct, EraseAct, N1, N2, N4, N5},
        {});
}

namespace {

// Selects (Select) or deselects the rows Which picks, as one change with
// the bulk flag set.
void Bulk(castra::ui::TReportList* List, bool& Flag, const std::function<bool(const QTreeWidgetItem*)>& Which,
          bool Select = true) {
  Flag = true;
  List->SelectRows(Which, Select);
  List->setFocus();
  Flag = false;
}

}  // namespace

void TMainForm::SelectSameDeviceType() {
  Bulk(FList, FBulkSelection, [this](const QTreeWidgetItem* R) { return R->text(ColType) == FRememberedType; });
  UpdateButtonStates();
}

void TMainForm::SelectSameGroup() {
  Bulk(FList, FBulkSelection, [this](const QTreeWidgetItem* R) { return R->text(ColGroup) == FRememberedGroup; });
  UpdateButtonStates();
}

void TMainForm::SelectAllDevices() {
  Bulk(FList, FBulkSelection, [](const QTreeWidgetItem*) { return true; });
  UpdateButtonStates();
}

void TMainForm::DeselectAllDevices() {
  Bulk(FList, FBulkSelection, [](const QTreeWidgetItem*) { return true; }, false);
  UpdateButtonStates();
}

// Adding, changing and removing devices.

void TMainForm::AddClick() {
  if (!AddAct->isEnabled()) return;
  Action(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ追加..."), "Add_Device", [this] { AddDevice(); });
}

// Also a double click, which changes the first selected row whatever the
// selection holds.
void TMainForm::ModifyClick() {
  Action(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ修正..."), "ModifyAlarmDevice", [this] { ModifyAlarmDevice(); });
}

void TMainForm::RemoveClick() {
  if (!RemoveAct->isEnabled()) return;
  Action(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ削除..."), "RemoveAlarmDevice", [this] { RemoveAlarmDevice(); });
}

TDeviceFlows TMainForm::Flows() {
  TDeviceFlows flows(*FRunner, Link());
  flows.RestartBound = RestartBound;
  return flows;
}

void TMainForm::AddDevice() {
  if (!FCachedList.Document) {
    // The first refresh failed or was stopped: there is no list to add to.
    Log("Add_Device:*ERROR* no device list was read");
    castra::ui::Dialogs().MessageBox(this, TBoxKind::Error, QString::fromUtf8(kNoListText));
    return;
  }
  if (!Confirm(QStringLiteral("アラームデバイスの追加を行います。続けますか?"))) return;
  FDeviceForm->setWindowTitle(QStringLiteral("新規アラームデバイスの情報"));
  QStringList taken;
  for (const TAlarmDevice& r : FCachedList.Devices) taken << QString::fromStdString(r.Name);
  FDeviceForm->SetTakenNames(taken);
  FDeviceForm->NewName();
  if (!ShowModal(*FDeviceForm)) return;
  ShowStored(Flows().Add(FCachedList, FDeviceForm->Fields()), "Add_Device",
             QStringLiteral("デバイス追加中にエラーが発生しました。 "), QStringLiteral("デバイスを追加しました。"));
}

void TMainForm::ModifyAlarmDevice() {
  // The first selected row from the top of the current order.
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < FList->topLevelItemCount() && row == nullptr; ++i) {
    if (FList->topLevelItem(i)->isSelected()) row = FList->topLevelItem(i);
  }
  if (row == nullptr) return;
  const int position = Position(row);
  const std::vector<TAlarmDevice>& records = FCachedList.Devices;
  if (position < 0 || position >= static_cast<int>(records.size()))
    throw EDeviceListError("device " + row->text(ColNo).toStdString() + " not found");
  QStringList taken;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (static_cast<int>(i) != position) taken << QString::fromStdString(records[i].Name);
  }
  FDeviceForm->SetTakenNames(taken);
  FDeviceForm->SetFields(FieldsOf(records[position], FDeviceForm->Fields()));
  FDeviceForm->setWindowTitle(QStringLiteral("修正するアラームデバイスの情報"));
  if (!ShowModal(*FDeviceForm)) return;
  ShowStored(Flows().Modify(FCachedList, position, FDeviceForm->Fields()), "ModifyAlarmDevice",
             QStringLiteral("デバイス修正中にエラーが発生しました。 "), QStringLiteral("デバイスを修正しました。"));
}

void TMainForm::RemoveAlarmDevice() {
  if (!Confirm(QStringLiteral("アラームデバイスの削除を行います。続けますか?"))) return;
  std::set<int> positions;
  for (QTreeWidgetItem* row : FList->selectedItems()) positions.insert(Position(row));
  ShowStored(Flows().Remove(FCachedList, positions), "RemoveAlarmDevice",
             QStringLiteral("デバイス削除中にエラーが発生しました。 "), QStringLiteral("デバイスを削除しました。"));
}

void TMainForm::ShowStored(const TFlowOutcome& Outcome, const char* Place, const QString& FailText,
                           const QString& Done) {
  if (Outcome.Step == TFlowStep::Store) {
    if (Outcome.End == TFlowOutcome::TEnd::Cancelled) {
      // Stopped while storing: once the list had gone out, it may stand,
      // and the module still runs the old one.
      Stopped(Outcome.MayHaveStored, Outcome.MayHaveStored ? QString::fromUtf8(kNotRestartedText) : QString());
      return;
    }
    if (Outcome.End != TFlowOutcome::TEnd::Refused) return;
    Log(std::string(Place) + ":*ERROR* ReplaceAlarmDeviceList failed. " + Outcome.Error);
    ErrorBox(FailText, Place, "001");
    return;
  }
  if (Outcome.End == TFlowOutcome::TEnd::Cancelled) {
    // The list is stored; the stopped restart says what became of the module.
    Stopped(false, Done + "\n" + RestartLeft(Outcome.Module));
    return;
  }
  ShowRestarted(Outcome);
  castra::ui::Dialogs().MessageBox(this, TBoxKind::Info, Done);
}

QString TMainForm::RestartLeft(TFlowOutcome::TModule Module) {
  using TModule = TFlowOutcome::TModule;
  switch (Module) {
    case TModule::Untouched:
      return QStringLiteral("アラームモジュールは再起動していません。「ﾘｽﾀｰﾄ」で再起動してください。");
    case TModule::Starting:
      return QStringLiteral("アラームモジュールは停止し、起動を指示しました。まもなく起動します。");
    case TModule::StartAsked:
      return QStringLiteral("アラームモジュールには起動を指示しましたが、再起動は済んでいない可能性があります。"
                            "「ﾘｽﾀｰﾄ」で再起動してください。");
    case TModule::MayBeOff:
      break;
  }
  return QStringLiteral("アラームモジュールが停止したままの可能性があります（サーバーの応答がなく、起動を指示できませんでした）。"
                        "サーバーが応答するようになったら「ﾘｽﾀｰﾄ」でモジュールを起動してください。");
}

// The module restart.

void TMainForm::RestartClick() {
  if (!Confirm(QStringLiteral("アラームモジュールの再起動を行います。続けますか?"))) return;
  Action(QStringLiteral("モジュール再起動中..."), "RestartAlarmModule", [this] { ShowRestarted(Flows().Restart()); });
}

void TMainForm::ShowRestarted(const TFlowOutcome& Outcome) {
  using TEnd = TFlowOutcome::TEnd;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(RestartBound).count();
  switch (Outcome.End) {
    case TEnd::Done:
    case TEnd::Busy:
    case TEnd::Refused:
      return;
    case TEnd::Cancelled:
      Stopped(false, RestartLeft(Outcome.Module));
      return;
    case TEnd::NotStopped:
      Log("RestartAlarmModule:*ERROR* ALARM did not stop within " + std::to_string(seconds) + " s");
      ErrorBox(QStringLiteral("アラームモジュールが %1 秒以内に停止しませんでした。 ").arg(seconds), "RestartAlarmModule",
               "001");
      return;
    case TEnd::NotStarted:
      Log("RestartAlarmModule:*ERROR* ALARM did not start within " + std::to_string(seconds) + " s");
      ErrorBox(QStringLiteral("アラームモジュールが %1 秒以内に起動しませんでした。 ").arg(seconds), "RestartAlarmModule",
               "002");
      return;
    case TEnd::QueryFailed:
      // As any error the action did not expect: its text, and the rest of
      // the action skipped.
      throw std::runtime_error(Outcome.Error);
  }
}

void TMainForm::ErrorResetClick() {
  if (!Confirm(QStringLiteral("全アラームデバイスの接続エラー情報をクリアします。続けますか?"))) return;
  Action(QString(), "AllAlarmLostConnectionReset",
         [this] { RunCommand([this] { return castra::client::AllAlarmLostConnectionReset(Link()); }); });
}

// The device operations.

std::vector<TMainForm::TTarget> TMainForm::Targets(TTypeFilter Filter) const {
  std::vector<TTarget> out;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = FList->topLevelItem(i);
    const std::string uid = row->text(ColUID).toStdString();
    const std::string type = row->text(ColType).toStdString();
    if (row->isSelected() && !uid.empty() && Filter(type)) out.push_back({uid, type});
  }
  return out;
}

bool TMainForm::OneTarget(TTypeFilter Filter, const char* Place, TTarget& Out) {
  const std::vector<TTarget> t = Targets(Filter);
  if (t.size() != 1) {
    ErrorBox(QString::fromUtf8(kNoTarget), Place, "001");
    return false;
  }
  Out = t.front();
  return true;
}

void TMainForm::DeviceTestError(const char* Place, const std::exception& E, const QString& Text) {
  Log(std::string(Place) + ":*ERROR* device test error, " + E.what());
  ErrorBox(Text, Place, "002");
}

void TMainForm::SettingError(const char* Place, const std::exception& E, const char* OtherLog,
                             const QString& OtherText) {
  if (const auto* failed = dynamic_cast<const ESettingRequest*>(&E)) {
    Log(std::string(Place) + ":*ERROR* " + failed->Command() + " failed, " + E.what());
    ErrorBox(QString::fromStdString(failed->Command()) + QStringLiteral(" 実行中にエラーが発生しました。 "), Place,
             failed->Code());
    return;
  }
  Log(std::string(Place) + ":*ERROR* " + OtherLog + E.what());
  ErrorBox(OtherText, Place, "014");
}

void TMainForm::LampTestClick() {
  if (!LampTestAct->isEnabled()) return;
  Action(QStringLiteral("ｱﾗｰﾑ点灯試験実行中..."), "Perform_LED_BUZZ_TEST", [this] { LampTest(); });
}

void TMainForm::MessageClick() {
  Action(QStringLiteral("ﾒｯｾｰｼﾞ送信実行中..."), "Perform_MESSAGE_TEST", [this] { MessageTest(); });
}

void TMainForm::SyncClockClick() {
  Action(QStringLiteral("ﾃﾞﾊﾞｲｽｸﾛｯｸ同期..."), "Perform_SYNC_CLOCK", [this] { SyncClock(); });
}

void TMainForm::ConfigClick() {
  Action(QStringLiteral("ﾃﾞﾊﾞｲｽ機能設定..."), "ModifyPulsorConfig", [this] { ModifyPulsorConfig(); });
}

void TMainForm::ADFlagsClick() {
  Action(QStringLiteral("A/D レンジチェック有効フラグ操作..."), "UpdateADRangeCheckRunFlag",
         [this] { UpdateADRangeCheckRunFlag(); });
}

void TMainForm::EraseClick() {
  Action(QStringLiteral("ﾃﾞﾊﾞｲｽ設定情報消去..."), "Perform_EraseConfig", [this] { EraseConfig(); });
}

void TMainForm::LampTest() {
  const char* place = "Perform_LED_BUZZ_TEST";
  if (!Confirm(QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?"))) return;
  const std::vector<TTarget> targets = Targets(NotVurovure);
  if (targets.empty()) {
    ErrorBox(QString::fromUtf8(kNoTarget), place, "001");
    return;
  }
  try {
    const castra::client::TServerLink link = Link();
    // Every target is read before any lamp is set: a stop here changes
    // nothing.
    bool fetched = false;
    // A Cancel that came as the last read ended still ends the test.
    const bool read = Run([&] {
      for (const TTarget& t : targets) {
        const castra::client::TRequestOutcome r = castra::client::AlarmDeviceCommand(link, "FetchAlarm", t.UID);
        if (r.Cancelled()) return;
        if (!r) throw std::runtime_error("fetch failed");
      }
      fetched = true;
    });
    if (!read || !fetched) return;
    // Not cancellable: a test stopped half-way would leave the lamps on.
    Run(
        [&] {
          auto setAll = [&](const castra::client::TAlarmSignals& S) {
            for (const TTarget& t : targets) castra::client::FetchAndUpdateAlarm(link, t.UID, S);
          };
          castra::client::TAlarmSignals s;
          s.Green = true;
          setAll(s);
          Step("緑LED 点灯試験");
          Pause(1000);
          s.Yellow = true;
          setAll(s);
          Step("黄LED 点灯試験");
          Pause(1000);
          s.Red = true;
          setAll(s);
          Step("赤LED 点灯試験");
          Pause(1000);
          castra::client::TAlarmSignals blink;
          blink.BlinkingRed = blink.BlinkingYellow = blink.BlinkingGreen = blink.Beep1 = true;
          setAll(blink);
          Step("LED点滅, ブザー試験");
          Pause(3000);
          setAll({});
        },
        false);
  } catch (const std::exception& e) {
    DeviceTestError(place, e, QStringLiteral("デバイス送信中にエラーが発生しました。 "));
  }
}

void TMainForm::MessageTest() {
  const char* place = "Perform_MESSAGE_TEST";
  if (!Confirm(QStringLiteral("アラームデバイスのメッセージ送信試験を行います。続けますか?"))) return;
  if (!ShowModal(*FMessageForm)) return;
  TTarget target;
  if (!OneTarget(WithDisplay, place, target)) return;
  try {
    const std::string message = FMessageForm->Message().toStdString();
    if (!RunCommand([&] { return castra::client::StoreMessage(Link(), target.UID, message); })) return;
    if (Confirm(QStringLiteral("続けて、アラームデバイスのメッセージ表示をリセットしますか?")))
      RunCommand([&] { return castra::client::AlarmDeviceCommand(Link(), "ResetAlarm", target.UID); });
  } catch (const std::exception& e) {
    DeviceTestError(place, e, QStringLiteral("メッセージ送信中にエラーが発生しました。 "));
  }
}

void TMainForm::SyncClock() {
  const char* place = "Perform_SYNC_CLOCK";
  if (!Confirm(QStringLiteral("アラームデバイスの時刻同期を行います。続けますか?"))) return;
  TTarget target;
  if (!OneTarget(WithDisplay, place, target)) return;
  try {
    RunCommand([&] { return castra::client::AlarmDeviceCommand(Link(), "SyncClock", target.UID); });
  } catch (const std::exception& e) {
    DeviceTestError(place, e, QStringLiteral("メッセージ送信中にエラーが発生しました。 "));
  }
}

void TMainForm::EraseConfig() {
  const char* place = "Perform_EraseConfig";
  if (castra::ui::Dialogs().MessageBox(
          this, TBoxKind::WarningConfirm,
          QStringLiteral("デバイスの設定情報を消去します。\n消去の後、デバイスをリセットすることにより初期状態になります。\n\n続けますか?")) !=
      TAnswer::Ok)
    return;
  TTarget target;
  if (!OneTarget(WithROM, place, target)) return;
  try {
    if (!RunCommand([&] { return castra::client::AlarmDeviceCommand(Link(), "EraseConfig", target.UID); })) return;
    castra::ui::Dialogs().MessageBox(
        this, TBoxKind::Info,
        QStringLiteral("デバイスの設定情報を削除しました。\nデバイスの電源を入れなおしてリセットしてください。\n\n"
                       "デバイスの IPアドレス、ポートは初期化されますので、アラーム管理プログラムのデバイス設定情報の変更が必要になります。"));
  } catch (const std::exception& e) {
    DeviceTestError(place, e, QStringLiteral("メッセージ送信中にエラーが発生しました。 "));
  }
}

void TMainForm::ModifyPulsorConfig() {
  const char* place = "ModifyPulsorConfig";
  TTarget target;
  if (!OneTarget(WithROM, place, target)) return;
  const bool pulsor = target.Type == "PULSOR";
  auto step = [this](const std::string& Text) { Step(Text); };
  try {
    TDeviceSettings settings;
    if (!Run([&] { settings = ReadDeviceSettings(Link(), target.UID, step); })) return;
    FDetailForm->setWindowTitle(QString::fromStdString(target.Type) + QStringLiteral(" の詳細設定"));
    FDetailForm->SetSettings(settings, pulsor);
    if (!ShowModal(*FDetailForm)) return;
    settings = FDetailForm->Settings();
    if (!Run([&] {
          Step("デバイス詳細情報を設定しています");
          WriteDeviceSettings(Link(), target.UID, settings, pulsor, step);
        })) {
      if (FStopped) Stopped(true);  // stopped once every setting was written
      return;
    }
    castra::ui::Dialogs().MessageBox(
        this, TBoxKind::Warning,
        QStringLiteral("デバイスの設定内容(EEPROM)を変更しました。有効にするために、直ちにデバイス(Pulsor,VurOVURE)のリセットを行ってください"));
  } catch (const ESettingStopped& e) {
    Stopped(e.MayHaveWritten());
  } catch (const std::exception& e) {
    SettingError(place, e, "device detail config error, ", QStringLiteral("詳細設定中にエラーが発生しました。 "));
  }
}

void TMainForm::UpdateADRangeCheckRunFlag() {
  const char* place = "UpdateADRangeCheckRunFlag";
  TTarget target;
  if (!OneTarget(WithROM, place, target)) return;
  try {
    TRunFlags flags{};
    if (!Run([&] { flags = ReadRunFlags(Link(), target.UID); })) return;
    FADForm->SetFlags(flags);
    if (!ShowModal(*FADForm)) return;
    flags = FADForm->Flags();
    if (!Run([&] {
          Step("A/D レンジチェック有効フラグを設定しています");
          WriteRunFlags(Link(), target.UID, flags);
        })) {
      if (FStopped) Stopped(true);  // stopped once the flags were written
    }
  } catch (const ESettingStopped& e) {
    Stopped(e.MayHaveWritten());
  } catch (const std::exception& e) {
    SettingError(place, e, "A/D range check run flag, ",
                 QStringLiteral("A/D レンジチェック有効フラグ設定中にエラーが発生しました。 "));
  }
}

int RunVesper(int argc, char** argv) {
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QString::fromLatin1(Title), Module, true});
  if (!program.Start()) return program.StartExitCode();
  TMainForm form;
  if (!form.FormCreate(args)) return 0;
  program.SetMainWindow(&form);
  form.show();
  form.UpdateAlarmList();
  return app.exec();
}

}  // namespace vesper
