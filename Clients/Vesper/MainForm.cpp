/*
 * Lists the alarm devices in the main window and runs the actions on them. Apart from exit and
 * refresh, a click handler hands its work to FOperations.Run; the work sends its requests through
 * TDeviceFlows or the setting flows, and the outcome goes to FOperations.Report. FCachedList is
 * the list last read and the rows are built from it; the "No" column ties a row to its record,
 * whatever the sorting. The selection decides which actions are on and which devices a command
 * goes to. Changes start from FCachedList, so a list must have been read before a device can be
 * added.
 */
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

#include "Clients/Vesper/DetailConfigForm.h"
#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/Vesper/DeviceForm.h"
#include "Clients/Vesper/DeviceList.h"
#include "Clients/Vesper/DeviceSettings.h"
#include "Clients/Vesper/SmallForms.h"
#include "Clients/common/AlarmRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"

namespace vesper {

using castra::client::NVErrorCodeSuffix;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// The columns after "No": the record's elements in this order.
enum TColumn { ColNo, ColEnabled, ColType, ColAlert, ColName, ColGroup, ColHost, ColPort, ColLost, ColUID };

const char* const kNoTarget = "有効なデバイスが選択されていません。";
const char* const kNoListText =
    "デバイスリストを読み込んでいないため、追加できません。「 更新 」でデバイスリストを読み込んでから、もう一度追加してください。";

// Only the exact text "True" gives the circle; "true" or an empty element shows as blank.
QString Mark(const std::string& TrueFalse) { return TrueFalse == "True" ? QStringLiteral("○") : QStringLiteral(" "); }

// These are the type filters for Targets. A type that is none of the three known ones passes the
// first two, but not WithROM, which names the types it takes.
bool NotVurovure(const std::string& T) { return T != "VUROVURE"; }
bool WithDisplay(const std::string& T) { return T != "VUROVURE" && T != "RUNDLE"; }
bool WithROM(const std::string& T) { return T == "PULSOR" || T == "VUROVURE"; }

// The report of a write the server passes on to an alarm device (its
// settings, a command): one that may have run may have reached the device.
castra::ui::TFlowReport DeviceReport() {
  return {QString(), QString(), {}, QString::fromUtf8(castra::ui::DeviceChangedText)};
}

}  // namespace

// The callbacks given to FOperations use FStatus and the list when they are called, not here, so
// no operation may start before both are made further down. The last call sets the buttons for the
// still empty list.
TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent),
      FOperations(
          this, [this] { UpdateAlarmList(); }, [this](const QString& Text) { FStatus->setText(Text); }) {
  setObjectName(QStringLiteral("MainForm"));
  // Callers go on only when this gives true, so Esc and cancel both end an action before anything
  // is stored or written.
  ShowModal = [](QDialog& D) { return D.exec() == QDialog::Accepted; };
  resize(1040, 520);
  FRunner = &castra::ui::TRequestRunner::Of(this);

  QToolBar* bar = addToolBar(QStringLiteral("tools"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setMovable(false);
  // The returned action is kept in a member, for the shortcuts below and for UpdateButtonStates.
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
  // Qt tells the main Return key from the Enter key of the number pad, so both are set.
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
  // A menu that is not open takes no shortcut for the window, so the action is added to the window
  // as well; otherwise select-all would work from the menu alone.
  addAction(N4);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area gives this point in viewport coordinates, so the viewport does the mapping;
  // mapping from FList itself would be off by the header and the frame.
  connect(FList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& P) { FPopup->popup(FList->viewport()->mapToGlobal(P)); });
  // Qt reports the selection and the current row by separate signals. SelectionChanged needs both,
  // so it runs on each, and the later call sees the two up to date.
  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::SelectionChanged);
  connect(FList, &QTreeWidget::currentItemChanged, this, &TMainForm::SelectionChanged);
  // A double click goes straight to ModifyClick, so it works also while ModifyAct is off.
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

// A false result ends the program before the window is shown; see RunVesper.
bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  const QString head = QStringLiteral("アラーム管理") + QString(11, ' ') + QStringLiteral("(Vesper ver");
  return castra::ui::ToolFormCreate(this, {Module, head}, Args, FStartup);
}

// Link and ShowList read FStartup at each use, so the new server and token count from the next
// request on.
void TMainForm::UseServer(const std::string& Host, int Port, const std::string& Token) {
  FStartup.Host = Host;
  FStartup.Port = Port;
  FStartup.SessionToken = Token;
}

castra::client::TServerLink TMainForm::Link() const { return {FStartup.Host, FStartup.Port}; }

QString TMainForm::StatusText() const { return FStatus->text(); }

// Without a current TClientProgram the text is dropped, so callers need no check of their own.
void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

// Place and Code become the suffix of the text, so the box itself tells which operation failed and
// at which point.
void TMainForm::ErrorBox(const QString& Text, const std::string& Place, const std::string& Code) {
  castra::ui::Dialogs().MessageBox(this, TBoxKind::Error,
                                   Text + QString::fromStdString(NVErrorCodeSuffix(Module, Place, Code)));
}

bool TMainForm::Confirm(const QString& Question) {
  return castra::ui::Dialogs().MessageBox(this, TBoxKind::Confirm, Question) == TAnswer::Ok;
}

// Sends one command as a flow of its own. OnServer picks the report: a command that changes the
// server alone needs no word that a device may have been reached. Sentence is for a wait that
// could not start. The result tells the caller whether to go on to its next step.
bool TMainForm::RunCommand(const char* Step, const std::function<castra::client::TRequestOutcome()>& Send,
                           const QString& Sentence, bool OnServer) {
  castra::ui::TFlowReport how = OnServer ? castra::ui::TFlowReport() : DeviceReport();
  how.NotStarted = Sentence;
  return FOperations.Report(Flows().Command(Step, Send), how);
}

// The number was given in the order of FCachedList, so it finds the record also after sorting:
// "007" gives 6. For text that is no number toInt gives 0, so the position is -1, which the range
// checks on the record list catch.
int TMainForm::Position(const QTreeWidgetItem* Row) { return Row->text(ColNo).toInt() - 1; }

void TMainForm::ExitClick() {
  if (Confirm(QStringLiteral("アプリケーションを終了します。"))) close();
}

// A plain refresh passes a settle time of zero; ShowRestarted calls ShowList with RestartBound
// instead.
void TMainForm::UpdateAlarmList() { ShowList({}); }

void TMainForm::ShowList(std::chrono::milliseconds Settle) {
  castra::client::TFlowResult<TAlarmDeviceList> read = Flows().Read(FStartup.SessionToken, Settle);
  // Stopped or failed: the list stays as it was.
  if (!castra::ui::Report(this, read, {QStringLiteral("デバイスリスト取得中にエラーが発生しました。 ")})) return;
  // List and rows are replaced together, with no return in between, because the numbers in the
  // rows are positions in this very list.
  FCachedList = std::move(read.Value);
  QList<QStringList> rows;
  rows.reserve(static_cast<qsizetype>(FCachedList.Devices.size()));
  int number = 0;
  for (const TAlarmDevice& r : FCachedList.Devices) {
    // Three digits with leading zeros keep text order equal to number order, "009" before "010",
    // up to 999.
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

// Keeps the type and group of the row last picked, for the two commands that select the same type
// or group. The current row counts only while it is selected, so deselecting a row does not change
// them. During a bulk selection nothing is remembered, but the buttons are still set.
void TMainForm::SelectionChanged() {
  QTreeWidgetItem* current = FList->currentItem();
  if (!FBulkSelection && current != nullptr && current->isSelected()) {
    FRememberedType = current->text(ColType);
    FRememberedGroup = current->text(ColGroup);
  }
  UpdateButtonStates();
}

// Sets the actions from s selected rows out of n. The cases overlap and the last one that holds
// wins, so their order matters. An empty list (n = 0, s = 0) meets the first two and ends with
// removal and tests off. One selected row in a list of one meets the first and the last and ends
// with ModifyAct on. With 3 of 5 rows selected only the third case holds.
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
  // Must come last: it turns on the actions for a single device, which the cases before it have
  // just turned off.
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
  // SelectRows can raise itemSelectionChanged, which runs SelectionChanged at once. The flag keeps
  // that call from overwriting the remembered type or group while Which is still comparing rows
  // with it.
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
  // The filter picks every row and Select is false, so all of them are deselected.
  Bulk(FList, FBulkSelection, [](const QTreeWidgetItem*) { return true; }, false);
  UpdateButtonStates();
}

// Adding, changing and removing devices.

void TMainForm::AddClick() {
  // Holds for a direct call of the method too, where the action being off would not stop it.
  if (!AddAct->isEnabled()) return;
  FOperations.Run(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ追加..."), "Add_Device", [this] { AddDevice(); });
}

// Also a double click, which changes the first selected row whatever the
// selection holds.
void TMainForm::ModifyClick() {
  FOperations.Run(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ修正..."), "ModifyAlarmDevice", [this] { ModifyAlarmDevice(); });
}

void TMainForm::RemoveClick() {
  if (!RemoveAct->isEnabled()) return;
  FOperations.Run(QStringLiteral("ｱﾗｰﾑﾃﾞﾊﾞｲｽ削除..."), "RemoveAlarmDevice", [this] { RemoveAlarmDevice(); });
}

// Made anew for each action, so it carries the server and the RestartBound of that moment.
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
  // The names of all records are taken, as the new device has no record yet. They go in before
  // NewName, so that the dialog already knows them when the name changes.
  for (const TAlarmDevice& r : FCachedList.Devices) taken << QString::fromStdString(r.Name);
  FDeviceForm->SetTakenNames(taken);
  FDeviceForm->NewName();
  if (!ShowModal(*FDeviceForm)) return;
  // The fields are read after OK. FCachedList is not edited here; the new row comes with the
  // reread that ShowStored arranges.
  ShowStored(Flows().Add(FCachedList, FDeviceForm->Fields()), QStringLiteral("デバイス追加中にエラーが発生しました。 "),
             QStringLiteral("デバイスを追加しました。"));
}

void TMainForm::ModifyAlarmDevice() {
  // The first selected row from the top of the current order.
  QTreeWidgetItem* row = nullptr;
  // selectedItems() promises no order, so the rows are walked as they are shown.
  for (int i = 0; i < FList->topLevelItemCount() && row == nullptr; ++i) {
    if (FList->topLevelItem(i)->isSelected()) row = FList->topLevelItem(i);
  }
  if (row == nullptr) return;
  const int position = Position(row);
  const std::vector<TAlarmDevice>& records = FCachedList.Devices;
  // A number without a record is refused before the list is indexed with it; the text names the
  // number shown in the row.
  if (position < 0 || position >= static_cast<int>(records.size()))
    throw EDeviceListError("device " + row->text(ColNo).toStdString() + " not found");
  QStringList taken;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The device's own name is left out, or the dialog would refuse to keep it unchanged.
    if (static_cast<int>(i) != position) taken << QString::fromStdString(records[i].Name);
  }
  FDeviceForm->SetTakenNames(taken);
  // The dialog's last fields serve as Previous, so a type outside the three leaves the type choice
  // of the last use. A PortNumber that is no number throws here, before the dialog is shown.
  FDeviceForm->SetFields(FieldsOf(records[position], FDeviceForm->Fields()));
  FDeviceForm->setWindowTitle(QStringLiteral("修正するアラームデバイスの情報"));
  if (!ShowModal(*FDeviceForm)) return;
  ShowStored(Flows().Modify(FCachedList, position, FDeviceForm->Fields()),
             QStringLiteral("デバイス修正中にエラーが発生しました。 "), QStringLiteral("デバイスを修正しました。"));
}

void TMainForm::RemoveAlarmDevice() {
  if (!Confirm(QStringLiteral("アラームデバイスの削除を行います。続けますか?"))) return;
  // Rows become positions in FCachedList, and the set puts them in list order whatever the sorting
  // of the window.
  std::set<int> positions;
  for (QTreeWidgetItem* row : FList->selectedItems()) positions.insert(Position(row));
  // Removed elsewhere already (the names are the file's, from outside).
  castra::ui::TBoxText gone;
  gone.Own(QStringLiteral("下記のデバイスは既に削除されています。\n"));
  for (int p : positions) {
    if (p < 0 || p >= static_cast<int>(FCachedList.Devices.size())) continue;  // the flow refuses it
    gone.Own(QStringLiteral("\n")).Outside(QString::fromStdString(FCachedList.Devices[static_cast<std::size_t>(p)].Name));
  }
  // The text in gone is prepared for all the selected devices beforehand; ShowStored uses it only
  // for an outcome that wrote nothing.
  ShowStored(Flows().Remove(FCachedList, positions), QStringLiteral("デバイス削除中にエラーが発生しました。 "),
             QStringLiteral("デバイスを削除しました。"), gone);
}

void TMainForm::ShowStored(const TFlowOutcome& Outcome, const QString& FailText, const QString& Done,
                           const castra::ui::TBoxText& Gone) {
  if (!Outcome.Wrote) {
    // Ended at the store, or found nothing left to remove: nothing was restarted.
    castra::ui::TFlowReport how(FailText, {}, [this] { UpdateAlarmList(); });
    how.Gone = Gone;
    FOperations.Report(Outcome, how);
    return;
  }
  // The list is stored. A restart that did not run to its end says so
  // first, then what became of the module.
  if (Outcome.Cancelled() || Outcome.Unanswered()) {
    TFlowOutcome shown = Outcome;
    // The sentence that the list was stored goes before what the flow left to say, so the user
    // does not make the same change twice. Outcome is const, hence the copy.
    shown.Left = Done.toStdString() + "\n" + Outcome.Left;
    ShowRestarted(shown, {{}, {}, {}, QString()});
    return;
  }
  ShowRestarted(Outcome, {});
  // A failed status query ends the action as an error of its own.
  if (!Outcome.Done() && Outcome.Text == StatusFailedText) return;
  // Other restart failures still reach this box, because the list itself is stored.
  castra::ui::Dialogs().MessageBox(this, TBoxKind::Info, Done);
}

// Replaces the reread of any report passed in, so that the list read after a restart gets
// RestartBound as its settle time.
void TMainForm::ShowRestarted(const TFlowOutcome& Outcome, castra::ui::TFlowReport How) {
  How.Reread = [this] { ShowList(RestartBound); };
  FOperations.Report(Outcome, How);
}

// The module restart.

void TMainForm::RestartClick() {
  // Asked before Run, so a refusal starts no operation at all; adding and removing ask inside
  // their work instead.
  if (!Confirm(QStringLiteral("アラームモジュールの再起動を行います。続けますか?"))) return;
  FOperations.Run(QStringLiteral("モジュール再起動中..."), "RestartAlarmModule", [this] {
    castra::ui::TFlowReport how;
    how.NotStarted = QStringLiteral("アラームモジュールを再起動できませんでした。");
    ShowRestarted(Flows().Restart(), how);
  });
}

// Needs no selection: the command names no device, and the question says that it clears the marks
// of all of them.
void TMainForm::ErrorResetClick() {
  if (!Confirm(QStringLiteral("全アラームデバイスの接続エラー情報をクリアします。続けますか?"))) return;
  FOperations.Run(QString(), "AllAlarmLostConnectionReset", [this] {
    // The marks of lost connections are the server's own.
    RunCommand("AllAlarmLostConnectionReset", [this] { return castra::client::AllAlarmLostConnectionReset(Link()); },
               QStringLiteral("接続エラー情報をクリアできませんでした。"), true);
  });
}

// The device operations.

std::vector<TMainForm::TTarget> TMainForm::Targets(TTypeFilter Filter) const {
  // The targets come in the order shown. A row without a UID is passed over, because the commands
  // address a device by its UID, and so is a row whose type Filter refuses.
  std::vector<TTarget> out;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = FList->topLevelItem(i);
    const std::string uid = row->text(ColUID).toStdString();
    const std::string type = row->text(ColType).toStdString();
    if (row->isSelected() && !uid.empty() && Filter(type)) out.push_back({uid, type});
  }
  return out;
}

// Asks for one device after filtering, not for one selected row: with a RUNDLE and a PULSOR
// selected, WithROM leaves the PULSOR and the command goes to it, while two PULSORs are refused.
// None and several get the same box with code 001. Out is set only when the result is true.
bool TMainForm::OneTarget(TTypeFilter Filter, const char* Place, TTarget& Out) {
  const std::vector<TTarget> t = Targets(Filter);
  if (t.size() != 1) {
    ErrorBox(QString::fromUtf8(kNoTarget), Place, "001");
    return false;
  }
  Out = t.front();
  return true;
}

// The exception's own text goes to the log; the box shows the caller's sentence with code 002.
void TMainForm::DeviceTestError(const char* Place, const std::exception& E, const QString& Text) {
  Log(std::string(Place) + ":*ERROR* device test error, " + E.what());
  ErrorBox(Text, Place, "002");
}

void TMainForm::LampTestClick() {
  if (!LampTestAct->isEnabled()) return;
  FOperations.Run(QStringLiteral("ｱﾗｰﾑ点灯試験実行中..."), "Perform_LED_BUZZ_TEST", [this] { LampTest(); });
}

void TMainForm::MessageClick() {
  FOperations.Run(QStringLiteral("ﾒｯｾｰｼﾞ送信実行中..."), "Perform_MESSAGE_TEST", [this] { MessageTest(); });
}

void TMainForm::SyncClockClick() {
  FOperations.Run(QStringLiteral("ﾃﾞﾊﾞｲｽｸﾛｯｸ同期..."), "Perform_SYNC_CLOCK", [this] { SyncClock(); });
}

void TMainForm::ConfigClick() {
  FOperations.Run(QStringLiteral("ﾃﾞﾊﾞｲｽ機能設定..."), "ModifyPulsorConfig", [this] { ModifyPulsorConfig(); });
}

void TMainForm::ADFlagsClick() {
  FOperations.Run(QStringLiteral("A/D レンジチェック有効フラグ操作..."), "UpdateADRangeCheckRunFlag",
         [this] { UpdateADRangeCheckRunFlag(); });
}

void TMainForm::EraseClick() {
  FOperations.Run(QStringLiteral("ﾃﾞﾊﾞｲｽ設定情報消去..."), "Perform_EraseConfig", [this] { EraseConfig(); });
}

// Takes any number of devices, where the other device commands want exactly one. Selected VUROVURE
// rows are left out without a word, and the box with code 001 comes only when no target is left.
void TMainForm::LampTest() {
  if (!Confirm(QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?"))) return;
  const std::vector<TTarget> targets = Targets(NotVurovure);
  if (targets.empty()) {
    ErrorBox(QString::fromUtf8(kNoTarget), LampTestPlace, "001");
    return;
  }
  std::vector<std::string> uids;
  for (const TTarget& t : targets) uids.push_back(t.UID);
  // A stopped read says nothing; signals without a reply may have reached
  // the devices.
  castra::ui::TFlowReport how = DeviceReport();
  how.Failure = QStringLiteral("デバイス送信中にエラーが発生しました。 ");
  // All UIDs go into one flow, so there is one report and not a box for each device.
  FOperations.Report(Flows().LampTest(uids), how);
}

// The message is asked for before the target is looked up, so a selection that does not fit is
// told after the dialog. RunCommand reports failed requests itself; the catch is for exceptions,
// which DeviceTestError logs and shows.
void TMainForm::MessageTest() {
  const char* place = "Perform_MESSAGE_TEST";
  if (!Confirm(QStringLiteral("アラームデバイスのメッセージ送信試験を行います。続けますか?"))) return;
  if (!ShowModal(*FMessageForm)) return;
  TTarget target;
  if (!OneTarget(WithDisplay, place, target)) return;
  const QString failed = QStringLiteral("メッセージ送信中にエラーが発生しました。 ");
  try {
    const std::string message = FMessageForm->Message().toStdString();
    if (!RunCommand("StoreMessage", [&] { return castra::client::StoreMessage(Link(), target.UID, message); },
                    failed))
      return;
    // Reached only when the message went through, so no reset is offered after a failed one.
    if (Confirm(QStringLiteral("続けて、アラームデバイスのメッセージ表示をリセットしますか?")))
      RunCommand("ResetAlarm", [&] { return castra::client::AlarmDeviceCommand(Link(), "ResetAlarm", target.UID); },
                 failed);
  } catch (const std::exception& e) {
    DeviceTestError(place, e, failed);
  }
}

void TMainForm::SyncClock() {
  const char* place = "Perform_SYNC_CLOCK";
  if (!Confirm(QStringLiteral("アラームデバイスの時刻同期を行います。続けますか?"))) return;
  TTarget target;
  if (!OneTarget(WithDisplay, place, target)) return;
  const QString failed = QStringLiteral("メッセージ送信中にエラーが発生しました。 ");
  try {
    // Nothing follows this command, so its result is not looked at; RunCommand has already
    // reported a failure.
    RunCommand("SyncClock", [&] { return castra::client::AlarmDeviceCommand(Link(), "SyncClock", target.UID); },
               failed);
  } catch (const std::exception& e) {
    DeviceTestError(place, e, failed);
  }
}

void TMainForm::EraseConfig() {
  const char* place = "Perform_EraseConfig";
  // Uses the warning box and not Confirm, because the settings held on the device are lost. Any
  // answer but Ok ends the action before a target is looked up.
  if (castra::ui::Dialogs().MessageBox(
          this, TBoxKind::WarningConfirm,
          QStringLiteral("デバイスの設定情報を消去します。\n消去の後、デバイスをリセットすることにより初期状態になります。\n\n続けますか?")) !=
      TAnswer::Ok)
    return;
  TTarget target;
  if (!OneTarget(WithROM, place, target)) return;
  const QString failed = QStringLiteral("メッセージ送信中にエラーが発生しました。 ");
  try {
    if (!RunCommand("EraseConfig",
                    [&] { return castra::client::AlarmDeviceCommand(Link(), "EraseConfig", target.UID); }, failed))
      return;
    // Comes only after success, as it sends the user on to restart the device by hand and then to
    // correct its record in the list.
    castra::ui::Dialogs().MessageBox(
        this, TBoxKind::Info,
        QStringLiteral("デバイスの設定情報を削除しました。\nデバイスの電源を入れなおしてリセットしてください。\n\n"
                       "デバイスの IPアドレス、ポートは初期化されますので、アラーム管理プログラムのデバイス設定情報の変更が必要になります。"));
  } catch (const std::exception& e) {
    DeviceTestError(place, e, failed);
  }
}

// Reads the settings, lets the user change them and writes them back, as two flows with the dialog
// in between. The target is fixed at the start, so the write goes to the device that was read. No
// question is asked first, since nothing is written until the dialog is accepted.
void TMainForm::ModifyPulsorConfig() {
  TTarget target;
  if (!OneTarget(WithROM, "ModifyPulsorConfig", target)) return;
  // Goes to both the dialog and the write, and makes the write send DEVICE_INFO_LCD for a PULSOR
  // alone.
  const bool pulsor = target.Type == "PULSOR";
  // Each request of the dialog says its own failure; a wait that could not
  // start, the dialog's sentence for any other error.
  castra::ui::TFlowReport how = DeviceReport();
  how.NotStarted = QStringLiteral("詳細設定中にエラーが発生しました。 ");
  const castra::client::TFlowResult<TDeviceSettings> read = ReadDeviceSettings(*FRunner, Link(), target.UID);
  // A failed read carries the default settings, so the dialog must not open on them: its OK would
  // write those defaults to the device.
  if (!FOperations.Report(read, how)) return;
  FDetailForm->setWindowTitle(QString::fromStdString(target.Type) + QStringLiteral(" の詳細設定"));
  FDetailForm->SetSettings(read.Value, pulsor);
  if (!ShowModal(*FDetailForm)) return;
  if (!FOperations.Report(WriteDeviceSettings(*FRunner, Link(), target.UID, FDetailForm->Settings(), pulsor), how))
    return;
  castra::ui::Dialogs().MessageBox(
      this, TBoxKind::Warning,
      QStringLiteral("デバイスの設定内容(EEPROM)を変更しました。有効にするために、直ちにデバイス(Pulsor,VurOVURE)のリセットを行ってください"));
}

// Follows the path of ModifyPulsorConfig for the run flags: read, dialog, write, all with the
// target found at the start. A failed read returns before the dialog, so default flags are not
// offered for writing.
void TMainForm::UpdateADRangeCheckRunFlag() {
  TTarget target;
  if (!OneTarget(WithROM, "UpdateADRangeCheckRunFlag", target)) return;
  castra::ui::TFlowReport how = DeviceReport();
  how.NotStarted = QStringLiteral("A/D レンジチェック有効フラグ設定中にエラーが発生しました。 ");
  const castra::client::TFlowResult<TRunFlags> read = ReadRunFlags(*FRunner, Link(), target.UID);
  if (!FOperations.Report(read, how)) return;
  FADForm->SetFlags(read.Value);
  if (!ShowModal(*FADForm)) return;
  FOperations.Report(WriteRunFlags(*FRunner, Link(), target.UID, FADForm->Flags()), how);
}

// Starts the program in steps that build on each other: the application object, the program's own
// start, the window, then the first read. The locals are destroyed in reverse order, so the window
// goes while program and app still exist.
int RunVesper(int argc, char** argv) {
  // Taken before QApplication is made, because its constructor removes the options it knows from
  // argc and argv.
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QString::fromLatin1(Title), Module, true});
  if (!program.Start()) return program.StartExitCode();
  TMainForm form;
  if (!form.FormCreate(args)) return program.StartExitCode();
  program.SetMainWindow(&form);
  form.show();
  // The first read comes after show(), so its boxes stand over a visible window. If it fails, the
  // list stays empty and the program runs on; AddDevice then refuses until a refresh succeeds.
  form.UpdateAlarmList();
  return app.exec();
}

}  // namespace vesper
