#include "Clients/Farrow/HostsEquivDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/FlowOutcome.h"
#include "Clients/common/MastersRequests.h"
#include "Clients/common/TypedText.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RunRequest.h"
#include "Clients/common/ui/ToolForm.h"

namespace farrow {

namespace {

using castra::client::TFlowOutcome;
using castra::client::TFlowResult;
using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra::ui::TFlowSteps;
using castra::ui::TRequestRunner;

constexpr const char* MasterName = "HostsEquiv";
// The longest host name the master's items can match, in bytes of CP932:
// a sender's name (host names and DNS names stay within 255 bytes) or its
// MAC address. The master keeps a longer text whole, but no sender would
// ever be let in by it.
constexpr int HostNameBytes = 255;

// The sentence of the list's failure boxes, and of a wait for it that
// could not start.
const QString ReadFailedText = QStringLiteral("HostsEquiv マスタ操作中にエラーが発生しました。 ");
const QString NotReadText = QStringLiteral("キャンセルしました。一覧は読み込んでいません。閉じてから開きなおしてください。");
const QString FailedText = QStringLiteral("一覧を読み込めませんでした。閉じてから開きなおしてください。");

// One change of the master as a flow of one step, Request; its failure's
// Text names the request ("AddMasterItem failed"), and its log line Place.
template <class TCall>
TFlowOutcome ChangeMaster(QWidget* Window, const char* Place, const char* Request, TCall Call) {
  TFlowOutcome out;
  castra::ui::RunFlow(TRequestRunner::Of(Window), out, Place, [&](TFlowSteps& S) {
    S.Begin(Request);
    S.Write(Call(), std::string(Request) + " failed");
  });
  return out;
}

}  // namespace

THostsEquivDialog::THostsEquivDialog(const TLogin& Login, QWidget* Parent) : QDialog(Parent), FLogin(Login) {
  setObjectName(QStringLiteral("HostsEquivDialog"));
  setWindowTitle(QStringLiteral("このサーバーにアクセス許可を与える Hexley"));
  FList = new QListWidget;
  FList->setObjectName(QStringLiteral("HostList"));
  FAdd = new QPushButton(QStringLiteral("追加"));
  FAdd->setObjectName(QStringLiteral("AddBtn"));
  FAdd->setAutoDefault(false);
  FDelete = new QPushButton(QStringLiteral("削除"));
  FDelete->setObjectName(QStringLiteral("DeleteBtn"));
  FDelete->setAutoDefault(false);
  FDelete->setEnabled(false);
  FState = new QLabel;
  FState->setObjectName(QStringLiteral("ListState"));
  // Broken where the kit's boxes break a line (SetListRead), never inside a word.
  FState->setWordWrap(false);
  FState->hide();
  FServerName = new QLineEdit;
  FServerName->setObjectName(QStringLiteral("ServerNameEdit"));
  FServerName->setReadOnly(true);
  auto* close = new QPushButton(QStringLiteral("閉じる"));
  close->setObjectName(QStringLiteral("CloseBtn"));
  close->setDefault(true);
  connect(FAdd, &QPushButton::clicked, this, &THostsEquivDialog::AddBtnClick);
  connect(FDelete, &QPushButton::clicked, this, &THostsEquivDialog::DeleteBtnClick);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // "削除" acts on the selected entry: without one it is off.
  connect(FList, &QListWidget::itemSelectionChanged, this,
          [this] { FDelete->setEnabled(!FList->selectedItems().isEmpty()); });

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(FAdd);
  buttons->addWidget(FDelete);
  buttons->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(FList, 1);
  listRow->addLayout(buttons);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("現在の Hexley ホスト名：")));
  nameRow->addWidget(FServerName, 1);
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(QStringLiteral("アクセス許可を与えた Hexley ホスト名")));
  column->addLayout(listRow, 1);
  column->addWidget(FState);
  column->addLayout(nameRow);
  column->addWidget(close, 0, Qt::AlignRight);
  setFixedSize(420, 320);
}

QString THostsEquivDialog::State() const { return FListRead ? QString() : FStateText; }

void THostsEquivDialog::SetListRead(bool Read, const QString& Why) {
  FListRead = Read;
  FStateText = Why;
  if (!Read) FList->clear();
  const QMargins margins = layout()->contentsMargins();
  FState->setText(castra::ui::BreakAtBlanks(Why, FState->fontMetrics(), width() - margins.left() - margins.right()));
  FState->setVisible(!Read);
  // Names are checked against the list and taken from it: not without it.
  FAdd->setEnabled(Read);
  FList->setEnabled(Read);
  if (!Read) FDelete->setEnabled(false);
}

bool THostsEquivDialog::ShowFor() {
  // Before the dialog shows, its waits stand over the tool bar.
  const auto name = castra::ui::RunRequest(
      parentWidget(), [&] { return castra::client::GetServerName(FLogin.Link()); }, ReadFailedText);
  if (name.Cancelled()) return false;
  if (!name.Ok) {
    const std::string code = castra::client::NVErrorCodeSuffix("Farrow", "ShowHostsEquivForm", "004");
    Log("ShowHostsEquivForm:*ERROR* GetServerName failed. " + name.Error);
    Dialogs().MessageBox(parentWidget(), TBoxKind::Error, QString::fromStdString(code));
    return false;
  }
  FServerName->setText(QString::fromStdString(name.Value));
  // A read the user stopped opens nothing: one Cancel ends it all.
  if (!ReadHostsEquivMaster()) return false;
  castra::ui::CentreOnScreen(this);
  exec();
  return true;
}

bool THostsEquivDialog::ReadHostsEquivMaster(bool AgainAfterNoReply) {
  QWidget* owner = isVisible() ? this : parentWidget();
  TFlowResult<QStringList> read;
  castra::ui::RunFlow(TRequestRunner::Of(owner), read, "ReadHostsEquivMaster", [&](TFlowSteps& S) {
    S.Begin("GetMaster");
    const auto master = castra::client::GetMaster(FLogin.Link(), MasterName);
    if (master.Ok) {
      for (const castra::client::TMasterItem& item : master.Value.Items) {
        for (const auto& [field, text] : item.Fields) {
          if (field == "HostName") read.Value << QString::fromUtf8(text.c_str());
        }
      }
      return;
    }
    // Only the server's "no such master" makes one; any other failure
    // says nothing of the master.
    if (master.Cancelled() || !castra::client::IsNoSuchMaster(master, MasterName)) {
      S.Read(master, "GetMaster failed");
      return;
    }
    S.Begin("CreateMaster");
    S.Write(castra::client::CreateMaster(FLogin.Link(), MasterName, "Equivalent hosts list"), "CreateMaster failed");
  });
  if (read.Cancelled() && read.Step == "GetMaster") {
    // Stopped: the list is not what the master holds, and says so.
    SetListRead(false, NotReadText);
    return false;
  }
  // A master made, missing after a stopped making, or one whose making may
  // have been done is empty: the list is right either way.
  const bool known = read.Done() || (read.Step == "CreateMaster" && (read.Cancelled() || read.MayHaveRun));
  FList->clear();
  if (known) FList->addItems(read.Value);
  SetListRead(known, known ? QString() : FailedText);
  castra::ui::Report(this, read, {ReadFailedText});
  // No reply to the making: the list is read once more, now the notice is read.
  if (read.Unanswered() && AgainAfterNoReply) ReadHostsEquivMaster(false);
  return true;
}

void THostsEquivDialog::AddBtnClick() {
  // A name is checked against the list: not without one read.
  if (!FListRead) return;
  // Typed or pasted: its control characters go, as from every typed text.
  const auto typed = [](const QString& Text) {
    return QString::fromStdString(castra::client::DocumentText(Text.toStdString()));
  };
  // The master travels in CP932: a name it cannot hold would arrive
  // changed, and one longer than a host name is taken whole or not at all.
  // Either keeps the box open with the name as typed.
  const auto refused = [&](QWidget* Box, const QString& Text) {
    const QString name = typed(Text);
    return castra::ui::RefuseOutsideCp932(Box, QStringLiteral("ホスト名"), name) ||
           castra::ui::RefuseOverCp932Bytes(Box, QStringLiteral("ホスト名"), name, HostNameBytes);
  };
  QString name;
  if (!Dialogs().InputBox(this, QStringLiteral("Hexley ホスト名"), QStringLiteral("アクセス可能にする Hexley を指定してください"),
                          name, refused)) {
    return;
  }
  name = typed(name);
  // Nothing left is no host: nothing is sent.
  if (name.isEmpty()) return;
  for (int i = 0; i < FList->count(); ++i) {
    if (FList->item(i)->text() == name) {
      Dialogs().MessageBox(this, TBoxKind::Warning, QStringLiteral("ホスト名は登録済みです"));
      return;
    }
  }
  // The item is written by the XML writer: a name with markup stays text.
  const castra::client::TMasterItem item{{{"HostName", name.toStdString()}}};
  Changed(ChangeMaster(this, "AddBtnClick", "AddMasterItem",
                       [&] { return castra::client::AddMasterItem(FLogin.Link(), MasterName, item); }),
          {QStringLiteral("HostsEquiv マスタ追加中にエラーが発生しました。 ")});
}

void THostsEquivDialog::DeleteBtnClick() {
  const QList<QListWidgetItem*> selected = FList->selectedItems();
  // Nothing chosen: nothing to remove, and no request for an empty name.
  if (selected.isEmpty()) return;
  const QString name = selected.first()->text();
  // The name is the master's: its invisible characters are named.
  if (Dialogs().MessageBox(this, TBoxKind::Confirm,
                           castra::ui::TBoxText().Outside(name).Own(QStringLiteral(" をリストから削除します"))) !=
      TAnswer::Ok)
    return;
  TFlowOutcome removed;
  castra::ui::RunFlow(TRequestRunner::Of(this), removed, "DeleteBtnClick", [&](TFlowSteps& S) {
    S.Begin("DeleteMasterItem");
    // Refused for a name the master no longer holds (another client took
    // it away): no failure, the name was gone.
    const std::string host = name.toStdString();
    const auto stillThere = [&] {
      const auto master = castra::client::GetMaster(FLogin.Link(), MasterName);
      return castra::ui::StillThere(master, master.Value.Items,
                                    [&](const castra::client::TMasterItem& Item) { return Item["HostName"] == host; });
    };
    S.Remove(castra::client::DeleteMasterItem(FLogin.Link(), MasterName, host), stillThere,
             "DeleteMasterItem failed");
  });
  castra::ui::TFlowReport how(QStringLiteral("HostsEquiv マスタ削除中にエラーが発生しました。 "));
  how.Gone = castra::ui::TBoxText().Outside(name).Own(QStringLiteral(" は既にリストから削除されています"));
  Changed(removed, how);
}

void THostsEquivDialog::Changed(const TFlowOutcome& Outcome, castra::ui::TFlowReport How) {
  // A change that may have run, Cancel or not, is followed by a read of the
  // master after its notice (a wait with its own Cancel), so that the
  // list shows what the server holds.
  How.Reread = [this] { ReadHostsEquivMaster(); };
  castra::ui::Report(this, Outcome, How);
  // Done: the list is read again too. A failure or a stop that changed
  // nothing leaves it as it was.
  if (Outcome.Done()) ReadHostsEquivMaster();
}

}  // namespace farrow
