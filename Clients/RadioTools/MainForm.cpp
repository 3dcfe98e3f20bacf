/*
 * Shows the device master as a list and runs the tool bar's operations on the selected rows. An
 * operation with a status text goes through RunAction and FOperations; it asks or checks the
 * selection first, then does its requests in a wait (the communicating box or the window's request
 * runner), and shows boxes and changes the list only after that wait has returned. The work inside
 * a wait therefore hands its results over in local variables. FLink, set by SetConnection, serves
 * the requests, and FSelfSerial, renewed by whichever operation reads it, tells the server's own
 * module from remote ones. The program start at the end creates the form, runs FormCreate and
 * enters the event loop.
 */
#include "Clients/RadioTools/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <stdexcept>

#include "Clients/RadioTools/ConfigEditor.h"
#include "Clients/RadioTools/ConnectForm.h"
#include "Clients/RadioTools/EditorFlows.h"
#include "Clients/RadioTools/RadioText.h"
#include "Clients/RadioTools/SendDialogs.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/MastersRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/XbeeRequests.h"
#include "Clients/common/ZbRequests.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/ToolForm.h"

namespace radiotools {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra::ui::TFlowSteps;
using TRunOutcome = castra::ui::TRequestRunner::TOutcome;

namespace {

const QString kLocalMark = QStringLiteral("○");
const QString kNoDevice = QStringLiteral("有効なデバイスが選択されていません。");
const QString kCommError = QStringLiteral("XBeeデバイス通信中にエラーが発生しました。 ");
const QString kCommunicating = QStringLiteral("XBee デバイスと通信中.....");
// Positions in the rows UpdateDeviceList builds. The serial number and the local mark stand at the
// same place for both kinds, but column 4 holds the device type for ZigBee only; the other kind
// has the RSSI there.
constexpr int kSerialColumn = 1;
constexpr int kTypeColumn = 4;
constexpr int kLocalColumn = 5;

// One button of the tool bar. An empty Status also selects how the click is wired: Op is then
// called directly, without RunAction.
struct TToolButton {
  const char* Caption;
  const char* Hint;
  const char* Status;  // "" for exit and refresh
  const char* Place;   // the operation's name in the log ("" for exit and refresh)
  void (TMainForm::*Op)();
};

// The buttons in their order on the bar. Action finds a button by its exact caption, blanks
// included, so a caption changed here must be changed in each call of Action too.
const TToolButton kButtons[] = {
    {" 終了 ", "XBee ﾃﾞﾊﾞｲｽ管理ﾌﾟﾛｸﾞﾗﾑを終了", "", "", &TMainForm::ExitClick},
    {" 更新 ", "ﾃﾞﾊﾞｲｽﾘｽﾄを更新・表示", "", "", &TMainForm::UpdateDeviceList},
    {"探索＆登録", "XBeeﾃﾞﾊﾞｲｽの探索とﾏｽﾀｰ登録", "XBee デバイス探索・登録...", "DiscoverAndRegist",
     &TMainForm::DiscoverAndRegist},
    {" 設定変更 ", "XBeeﾃﾞﾊﾞｲｽ設定の変更", "XBeeデバイス設定変更...", "ModifyOrtley", &TMainForm::ModifyOrtley},
    {"ATコマンド", "ATコマンド送信", "XBeeデバイスにAT コマンド送信...", "DoATCommand", &TMainForm::DoATCommand},
    {"データ送信", "データパケット送信", "XBeeデバイスにデータパケット送信...", "DoSendPacket",
     &TMainForm::DoSendPacket},
    {"TDCPコマンド", "TDCPコマンド送信とリプライ受信", "XBeeデバイスにTDCPコマンド送信...", "DoTDCPCommand",
     &TMainForm::DoTDCPCommand},
    {" 削除 ", "XBeeﾃﾞﾊﾞｲｽの削除", "XBee デバイス削除中...", "DeleteXBeeDevice", &TMainForm::DeleteXBeeDevice},
};

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Turns the two-digit type code into words, for example "01" into "router"; an unknown code is
// shown as it came. ModifyOrtley later passes the text of this cell to DeviceTypeOf, so the words
// are more than display.
QString TypeText(const QString& Type) {
  if (Type == "00") return "coordinator";
  if (Type == "01") return "router";
  if (Type == "02") return "end device";
  return Type;
}

}  // namespace

// Builds the window without talking to the server; the first request is made in FormCreate. The
// two callbacks given to FOperations use FList and FStatus, which the body creates, so neither may
// run before the constructor has ended.
TMainForm::TMainForm(const TRadioKind& Kind, QWidget* Parent)
    : QMainWindow(Parent),
      FKind(Kind),
      FOperations(
          this, [this] { UpdateDeviceList(); }, [this](const QString& Text) { FStatus->setText(Text); }) {
  setObjectName("MainForm");
  setWindowTitle(castra::ui::VersionCaption(Kind.CaptionHead));
  ShowModal = [](QDialog& D) { return D.exec(); };
  resize(900, 600);
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName("ToolBar1");
  bar->setMovable(false);
  for (const TToolButton& b : kButtons) {
    QAction* a = bar->addAction(QString::fromUtf8(b.Caption));
    a->setToolTip(QString::fromUtf8(b.Hint));
    const QString status = QString::fromUtf8(b.Status);
    const char* place = b.Place;
    auto op = b.Op;
    // Exit and refresh bypass RunAction: its refresh after the operation would load the list a
    // second time, or load it for a window that is closing.
    if (status.isEmpty()) {
      connect(a, &QAction::triggered, this, [this, op] { (this->*op)(); });
    } else {
      connect(a, &QAction::triggered, this, [this, status, place, op] { RunAction(status, place, op); });
    }
    FActions.push_back(a);
  }
  Action(" 更新 ")->setShortcut(QKeySequence(Qt::Key_F5));
  Action(" 削除 ")->setShortcut(QKeySequence(QKeySequence::Delete));
  Action("探索＆登録")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));

  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(4, 4, 4, 4);
  auto* panel = new QLabel(Kind.PanelCaption, central);
  panel->setObjectName("PanelCaption");
  v->addWidget(panel);
  FList = new castra::ui::TReportList(central);
  FList->setObjectName("ListView1");
  FList->SetColumns(Kind.Columns);
  FList->SetMultiSelect(true);
  FList->UseFixedFont();
  v->addWidget(FList);
  setCentralWidget(central);
  FStatus = new QLabel(this);
  statusBar()->setObjectName("StatusBar1");
  statusBar()->addWidget(FStatus, 1);

  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::UpdateToolButtons);
  // A double click does not look at the button's state; ModifyOrtley itself turns down a selection
  // that is not exactly one row.
  connect(FList, &QTreeWidget::itemDoubleClicked, this,
          [this] { RunAction(QStringLiteral("XBeeデバイス設定変更..."), "ModifyOrtley", &TMainForm::ModifyOrtley); });
  // Qt has separate keys for the main Enter key and the one on the keypad. The widget context
  // limits both to the time the list has the focus.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), FList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, [this] {
      // The shortcut is independent of the tool bar action, so the one-row rule of
      // UpdateToolButtons has to be asked for here.
      if (Action(" 設定変更 ")->isEnabled()) RunAction(QStringLiteral("XBeeデバイス設定変更..."), "ModifyOrtley", &TMainForm::ModifyOrtley);
    });
  }

  FConnect = new TConnectForm(this);
  FEditor = new TDetailConfigForm(Kind, this);
  FAtForm = new TATCommandForm(Kind, FLink, this);
  FDataForm = new TDataPacketForm(Kind, FLink, this);
  FTdcpForm = new TTDCPSendForm(Kind, FLink, this);
  // Nothing is selected yet, so this greys out every button that needs a device.
  UpdateToolButtons();
}

TMainForm::~TMainForm() = default;

// The connection has to be set before the serial number is read, as that read goes through FLink.
// A failed read shows its box but does not end the start-up; the window then opens with
// FSelfSerial empty.
bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  if (!castra::ui::ToolFormCreate(this, {FKind.Module, FKind.CaptionHead}, Args, FStartup)) return false;
  SetConnection(FStartup.Host, FStartup.Port, FStartup.SessionToken);
  FUID = FStartup.UID;
  ReadSelfSerialNumber();
  UpdateToolButtons();
  return true;
}

void TMainForm::SetConnection(const std::string& Host, int Port, const std::string& Token) {
  FLink = castra::client::TServerLink(Host, Port);
  FToken = Token;
}

// Qt sends a show event each time the window appears again, so FShown keeps the focus and the
// first load to the first one. The zero timer puts the load off until the event loop runs again,
// so that its wait does not start inside the show event.
void TMainForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown) return;
  FShown = true;
  FList->setFocus();
  QTimer::singleShot(0, this, &TMainForm::UpdateDeviceList);
}

// Clears the status text of the last operation when the window becomes active again. While the
// communicating box is visible an operation is still going on, and its text stays.
void TMainForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && !FConnect->isVisible()) FStatus->clear();
}

QString TMainForm::StatusText() const { return FStatus->text(); }

// Compares the whole caption and gives nullptr when none matches; the callers in this class use
// the result unchecked.
QAction* TMainForm::Action(const QString& Caption) const {
  for (QAction* a : FActions) {
    if (a->text() == Caption) return a;
  }
  return nullptr;
}

// Without a current client program the text is dropped.
void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

std::string TMainForm::Suffix(const std::string& Place, const char* Code) const {
  return castra::client::NVErrorCodeSuffix(FKind.Module, Place, Code);
}

void TMainForm::ErrorBox(const QString& Text, const std::string& Place, const char* Code) {
  Dialogs().MessageBox(this, TBoxKind::Error, Text + QString::fromStdString(Suffix(Place, Code)));
}

// Walks the list from top to bottom instead of using selectedItems, whose order is not promised to
// be that of the rows. The result is empty when nothing is selected.
QStringList TMainForm::SelectedCells(int Column) const {
  QStringList out;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = FList->topLevelItem(i);
    if (item->isSelected()) out << item->text(Column);
  }
  return out;
}

void TMainForm::RunAction(const QString& Status, const char* Place, void (TMainForm::*Op)()) {
  FOperations.Run(Status, Place, [this, Op] { (this->*Op)(); });
}

// No selected row disables all five device buttons, one row enables them all, and three rows leave
// only the deletion enabled. It has to be called after the rows are replaced as well as on a
// change of the selection.
void TMainForm::UpdateToolButtons() {
  const int n = static_cast<int>(FList->selectedItems().size());
  for (const char* c : {" 設定変更 ", "ATコマンド", "データ送信", "TDCPコマンド"}) Action(c)->setEnabled(n == 1);
  Action(" 削除 ")->setEnabled(n >= 1);
}

void TMainForm::ExitClick() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) == TAnswer::Ok) {
    close();
  }
}

// Turns a failed reply into an exception, so that work made of several requests ends at once. It
// touches no widget and shows no box, as it runs inside a wait; the callers log and report.
std::string TMainForm::FetchSelfSerial() const {
  const auto self = FKind.Requests->GetSelfSerialNumber(FLink);
  if (!self.Ok) throw std::runtime_error("GetSelfSerialNumber failed");
  return self.Value;
}

// The exception is caught inside the work and carried out in failed and error, so that the log
// line and the box come after the wait. FSelfSerial changes only on success; any other end keeps
// the serial number known before.
void TMainForm::ReadSelfSerialNumber() {
  std::string self, error;
  bool failed = false;
  const QString sentence = QStringLiteral("Hexley に接続している XBeeデバイスにエラーが発生しました。 ");
  const auto outcome = castra::ui::TRequestRunner::Of(this).Run(
      [&] {
        try {
          self = FetchSelfSerial();
        } catch (const std::exception& e) {
          failed = true;
          error = e.what();
        }
      },
      sentence);
  if (outcome != castra::ui::TRequestRunner::TOutcome::Done) return;
  if (failed) {
    Log("ReadSelfSerialNumber:*EXCEPTION* " + error);
    ErrorBox(sentence, "ReadSelfSerialNumber", "014");
    return;
  }
  FSelfSerial = QString::fromStdString(self);
}

// Reads the master in one wait and rebuilds the list from it afterwards. Until the reply is known
// to be good the old rows stay: a wait that did not finish, a missing master and a failed read all
// return before ClearRows.
void TMainForm::UpdateDeviceList() {
  bool exists = false;
  castra::client::TRequestResult<std::vector<castra::client::zb::TZbDevice>> devices;
  castra::client::TRequestResult<castra::client::xbee::TXbeeDevices> master;
  // The window's sentence heads the box of a read that could not start too.
  const QString sentence = QStringLiteral("デバイスリスト取得中にエラーが発生しました。 ");
  const auto outcome = castra::ui::TRequestRunner::Of(this).Run(
      [&] {
        // Keeps the tool bar client's session alive; the answer is not used.
        castra::client::CertifySession(FLink, FToken);
        exists = castra::client::MasterExist(FLink, FKind.Master).Ok;
        if (!exists) return;
        if (FKind.ZigBee) {
          devices = castra::client::zb::GetDeviceMaster(FLink);
        } else {
          master = castra::client::xbee::GetDeviceMaster(FLink);
        }
      },
      sentence);
  // No master yet (or no answer to the question): the list stays.
  if (outcome != castra::ui::TRequestRunner::TOutcome::Done || !exists) return;
  const std::string place = "UpdateDeviceList";
  // Only the result of the program's own kind was filled by the work. Both derive from
  // TRequestOutcome, so one reference serves the check below; the other result must not be looked
  // at.
  const castra::client::TRequestOutcome& listed =
      FKind.ZigBee ? static_cast<const castra::client::TRequestOutcome&>(devices)
                   : static_cast<const castra::client::TRequestOutcome&>(master);
  if (!listed.Ok) {
    // A blank between the sentence and the error's own text.
    Log(place + (FKind.ZigBee ? ":*ERROR* GetDeviceMaster failed. " : ":*ERROR* GetMaster failed. ") + listed.Error);
    ErrorBox(sentence, place, "001");
    return;
  }
  // A list that cannot be made whole is left empty, never half old.
  FList->ClearRows();
  try {
    QList<QStringList> rows;
    int number = 0;
    if (FKind.ZigBee) {
      for (const castra::client::zb::TZbDevice& d : devices.Value) {
        // The cells must follow the order of Kind.Columns and the column constants above. The
        // number is padded with zeros to three digits, so the seventh device shows 007. For ZigBee
        // the server itself tells which device is local.
        rows.append({QString::asprintf("%3.3d", ++number), Q(d.SerialNumber), Q(d.NetworkAddress16),
                     Q(d.NodeIdentifier), TypeText(Q(d.DeviceType)),
                     d.IsLocal == "Yes" ? kLocalMark : QStringLiteral(" "), Q(d.ParentAddress), Q(d.DeviceTypeID),
                     Q(d.Status)});
      }
    } else {
      FLastUpdate = master.Value.LastUpdate;
      for (const castra::client::xbee::TXbeeDevice& d : master.Value.Devices) {
        const QString serial = Q(d.SerialNumber);
        // This kind's reply is marked by comparing serial numbers, so the mark depends on
        // FSelfSerial having been read. The test for an empty serial matters while it is not
        // known: a device without a serial number would otherwise equal the empty FSelfSerial and
        // be marked as local.
        rows.append({QString::asprintf("%3.3d", ++number), serial, Q(d.MyAddress16), Q(d.NodeIdentifier),
                     Q(d.RSSI), !serial.isEmpty() && serial == FSelfSerial ? kLocalMark : QStringLiteral(" ")});
      }
    }
    FList->SetRows(rows);
  } catch (const std::exception& e) {
    Log(place + ":*ERROR* device list error, " + e.what());
    ErrorBox(QStringLiteral("デバイスリスト作成中にエラーが発生しました。 "), place, "002");
    UpdateToolButtons();
    return;
  }
  FList->SetSorting(true);
  UpdateToolButtons();
}

// One request does the whole discovery, so the flow has a single step. LogStopped comes first and
// logs a stop or a missing reply; the exception line is left for a failure in which nothing can
// have run, so one end is not logged twice.
void TMainForm::DiscoverAndRegist() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, FKind.DiscoverQuestion) != TAnswer::Ok) return;
  const std::string place = "DiscoverAndRegist";
  castra::client::TFlowOutcome found;
  FConnect->RunFlow(QStringLiteral("XBee デバイスの探索＆登録実行中..."), found, [&](TFlowSteps& S, TProgress&) {
    S.Begin("UpdateDeviceMaster");
    const castra::client::TRequestOutcome r = FKind.Requests->UpdateDeviceMaster(FLink);
    if (S.Write(r, Suffix(place, "001"))) return;
    // The server may have discovered and registered all the same.
    if (!castra::ui::LogStopped(found, place, "discovery") && found.Failed() && !found.MayHaveRun) {
      found.LogLines.push_back(place + ":*EXCEPTION* " + r.Error);
    }
  });
  FOperations.Report(found, {QStringLiteral("XBee デバイス探索・登録中にエラーが発生しました。 ")});
}

// Deletes the selected devices one request at a time and ends at the first that does not succeed;
// the later ones are not tried. With three devices selected and the second refused, one is deleted
// and the third is left alone.
void TMainForm::DeleteXBeeDevice() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("XBeeデバイスをマスターから削除します。続けますか?")) !=
      TAnswer::Ok) {
    return;
  }
  const std::string place = "DeleteXBeeDevice";
  // Taken from the list before the wait begins, as the work in it must not touch widgets.
  std::vector<std::string> serials;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    if (FList->topLevelItem(i)->isSelected()) serials.push_back(FList->topLevelItem(i)->text(kSerialColumn).toStdString());
  }
  if (serials.empty()) {
    ErrorBox(kNoDevice, place, "001");
    return;
  }
  std::vector<std::string> deleted;  // the serials the server deleted, in order
  castra::client::TFlowOutcome removal;
  castra::ui::RunFlow(castra::ui::TRequestRunner::Of(this), removal, "", [&](TFlowSteps& S) {
    for (const std::string& serial : serials) {
      S.Begin("DeleteMasterItem");
      if (S.Write(castra::client::DeleteMasterItem(FLink, FKind.Master, serial, true), Suffix(place, "014"),
                  place + ":*ERROR* DeleteMasterItem failed, ")) {
        // Added only once the server has confirmed the deletion, so a request left without a reply
        // is not in it, and DropRemoved is given confirmed serial numbers only.
        deleted.push_back(serial);
        continue;
      }
      if (!castra::ui::LogStopped(removal, place, "deletion", std::to_string(deleted.size()) + " deleted") &&
          removal.Failed() && !removal.MayHaveRun) {
        // Devices deleted before stay deleted.
        removal.LogLines.push_back(place + ":*EXCEPTION* DeleteMasterItem failed");
      }
      return;
    }
  });
  FOperations.Report(removal, {QStringLiteral("XBee デバイス削除中にエラーが発生しました。 ")});
  // No refresh after a stop: the devices the server deleted leave the
  // list, the one in flight stays.
  if (FOperations.DropRemoved(*FList, kSerialColumn, deleted)) UpdateToolButtons();
}

// Common front part of the three send dialogs: it checks the selection, reads the server module's
// serial number and the target's NI, fills the dialog and shows it. True means that the dialog was
// shown, whatever its user then did.
bool TMainForm::OpenSendDialog(const std::string& Operation, bool RefuseLocal, TSendDialog& Dialog) {
  const QStringList serials = SelectedCells(kSerialColumn);
  if (serials.size() != 1) {
    ErrorBox(kNoDevice, Operation, "001");
    return false;
  }
  // Relies on the mark in the list, not on a fresh serial number, so the refusal comes before any
  // request is sent. The front cell exists, as exactly one row is selected here.
  if (RefuseLocal && SelectedCells(kLocalColumn).front() == kLocalMark) {
    ErrorBox(QStringLiteral("ローカルデバイスへのデータ送信はできません。 "), Operation, "002");
    return false;
  }
  const std::string target = serials.front().toStdString();
  std::string self, identifier;
  try {
    const TRunOutcome ran = FConnect->Run(kCommunicating, [&](TProgress& P) {
      P.Step(QStringLiteral("XBee デバイスの現在の設定値を取得しています"));
      self = FetchSelfSerial();
      // An empty address stands for the server's own module. That is why the serial number is
      // fetched first: without it the target could not be told from the local module.
      const auto ni = FKind.Requests->NodeIdentifier(FLink, target != self ? target : std::string());
      if (!ni.Ok) throw std::runtime_error("NI failed");
      identifier = ni.Value;
    }, kCommError);
    // Kept even when the run was cancelled after this first reply, since the serial number is good
    // by itself.
    if (!self.empty()) FSelfSerial = QString::fromStdString(self);
    // Nothing ran: another wait did, or no thread could be made (told already).
    if (ran == TRunOutcome::Busy || ran == TRunOutcome::NotStarted) return false;
    if (ran == TRunOutcome::Cancelled) {
      // Tells the running operation that the user stopped it, which is what keeps RunAction from
      // refreshing the list afterwards.
      FOperations.Stop();
      return false;
    }
  } catch (const std::exception& e) {
    Log(Operation + ":*EXCEPTION* " + e.what());
    ErrorBox(kCommError, Operation, "014");
    return false;
  }
  Dialog.SetTarget(serials.front(), FSelfSerial);
  Dialog.NodeIdentifierEdit()->setText(QString::fromStdString(identifier));
  ShowModal(Dialog);
  return true;
}

void TMainForm::DoATCommand() { OpenSendDialog("DoATCommand", false, *FAtForm); }
void TMainForm::DoSendPacket() { OpenSendDialog("DoSendPacket", true, *FDataForm); }
void TMainForm::DoTDCPCommand() { OpenSendDialog("DoTDCPCommand", true, *FTdcpForm); }

// Reads the module's values, lets the user edit them and writes back the changes only. Reading and
// writing are two separate waits with the modal editor between them, so no request is in flight
// while the user edits. Each stage returns early when the one before gave nothing to go on with.
void TMainForm::ModifyOrtley() {
  const std::string place = "ModifyOrtley";
  const QStringList serials = SelectedCells(kSerialColumn);
  if (serials.size() != 1) {
    ErrorBox(kNoDevice, place, "001");
    return;
  }
  const std::string target = serials.front().toStdString();
  // Only the ZigBee list has a device type in this column. The 0 for the other kind restricts the
  // read to the parameters that belong to every type.
  const unsigned type = FKind.ZigBee ? DeviceTypeOf(SelectedCells(kTypeColumn).back()) : 0;
  // Holds its own copy of the link, so both runs talk to the same server.
  const TEditorFlows flows(FKind, FLink);

  castra::client::TFlowResult<TEditorValues> read;
  FConnect->RunFlow(kCommunicating, read, [&](TFlowSteps& S, TProgress& P) {
    read.Value = flows.Read(S, target, type, [&](const QString& T, int D, int N) { P.Step(T, D, N); });
  });
  // Comes before the report, so that a serial number read in the first step is kept even if a
  // later parameter failed.
  if (!read.Value.SelfSerial.empty()) FSelfSerial = QString::fromStdString(read.Value.SelfSerial);
  if (!FOperations.Report(read, {kCommError})) return;

  const int ni = FKind.Find("NI");
  const std::vector<TKeptValue>& values = read.Value.Values;
  // The values stand in the order of the parameter table, so the index found for NI there fits
  // them as well. This relies on the table holding NI.
  FEditor->Fill(serials.front(), values[static_cast<std::size_t>(ni)].Text, FSelfSerial, values);
  if (ShowModal(*FEditor) != QDialog::Accepted) return;
  const std::vector<TWriteItem> writes = FEditor->Changes();
  // An accepted dialog without a change sends nothing, not even WR.
  if (writes.empty()) return;
  const bool nonVolatile = FEditor->WriteNonVolatile();
  castra::client::TFlowOutcome written;
  FConnect->RunFlow(kCommunicating, written, [&](TFlowSteps& S, TProgress& P) {
    // The serial number is the one the read has just renewed; it decides whether the writes go to
    // the server's own module or to a remote one.
    flows.Write(S, target, FSelfSerial.toStdString(), writes, nonVolatile,
                [&](const QString& T, int D, int N) { P.Step(T, D, N); });
  });
  // The change is the module's: a write that may have run says so of it.
  if (!FOperations.Report(written, {kCommError, {}, {}, QString::fromUtf8(castra::ui::DeviceChangedText)})) return;
  Dialogs().MessageBox(this, TBoxKind::Warning, FKind.ChangedNotice);
}

// The arguments are taken before QApplication is made, as that removes the options it knows from
// argv. The form is declared after app and program and is thus destroyed before them.
int RunRadioTool(int argc, char** argv, const TRadioKind& Kind) {
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  // No single-instance rule, but the tool bar client finds a running tool
  // by its title to bring it forward or close it.
  castra::ui::TClientProgram program({Kind.Title, Kind.Module, false, true});
  if (!program.Start()) return 1;
  TMainForm form(Kind);
  program.SetMainWindow(&form);
  // A start-up that fails ends here with the program's exit code, before the window was shown and
  // before the event loop began.
  if (!form.FormCreate(args)) return program.StartExitCode();
  form.show();
  return app.exec();
}

}  // namespace radiotools
