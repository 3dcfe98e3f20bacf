#include "Clients/Farrow/HostsEquivDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/MastersRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/RunRequest.h"
#include "Clients/common/ui/ToolForm.h"

namespace farrow {

namespace {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

constexpr const char* MasterName = "HostsEquiv";

const QString NotReadText = QStringLiteral("キャンセルしました。一覧は読み込んでいません。閉じてから開きなおしてください。");
const QString FailedText = QStringLiteral("一覧を読み込めませんでした。閉じてから開きなおしてください。");
const QString StaleText =
    QStringLiteral("この一覧は最新ではない可能性があります。閉じてから開きなおしてください。");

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

void THostsEquivDialog::Failed(const char* Where, const QString& Lead, const std::string& Text) {
  Log(std::string(Where) + ":*EXCEPTION* " + Text);
  Dialogs().MessageBox(this, TBoxKind::Error, Lead + QString::fromStdString(Text));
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
  const auto name =
      castra::ui::RunRequest(parentWidget(), [&] { return castra::client::GetServerName(FLogin.Link()); });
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

bool THostsEquivDialog::ReadHostsEquivMaster() {
  QWidget* owner = isVisible() ? this : parentWidget();
  const auto master = castra::ui::RunRequest(owner, [&] { return castra::client::GetMaster(FLogin.Link(), MasterName); });
  if (master.Ok) {
    FList->clear();
    for (const castra::client::TMasterItem& item : master.Value.Items) {
      for (const auto& [field, text] : item.Fields) {
        if (field == "HostName") FList->addItem(QString::fromUtf8(text.c_str()));
      }
    }
    SetListRead(true);
    return true;
  }
  if (master.Cancelled()) {
    // Stopped: the list is not what the master holds, and says so.
    SetListRead(false, NotReadText);
    return false;
  }
  try {
    // Only the server's "no such master" makes one; any other failure
    // says nothing of the master.
    if (!castra::client::IsNoSuchMaster(master, MasterName)) throw std::runtime_error("GetMaster failed");
    const auto created = castra::ui::RunRequest(
        owner, [&] { return castra::client::CreateMaster(FLogin.Link(), MasterName, "Equivalent hosts list"); });
    // Stopped or not, the master is missing or empty: the list is right.
    if (!created.Ok && !created.Cancelled()) throw std::runtime_error("CreateMaster failed");
    FList->clear();
    SetListRead(true);
  } catch (const std::exception& e) {
    SetListRead(false, FailedText);
    Failed("ReadHostsEquivMaster", QStringLiteral("HostsEquiv マスタ操作中にエラーが発生しました。 "), e.what());
  }
  return true;
}

void THostsEquivDialog::AddBtnClick() {
  // A name is checked against the list: not without one read.
  if (!FListRead) return;
  QString name;
  if (!Dialogs().InputBox(this, QStringLiteral("Hexley ホスト名"), QStringLiteral("アクセス可能にする Hexley を指定してください"),
                          name)) {
    return;
  }
  // The master travels in CP932: a name it cannot hold would arrive changed.
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("ホスト名"), name)) return;
  for (int i = 0; i < FList->count(); ++i) {
    if (FList->item(i)->text() == name) {
      Dialogs().MessageBox(this, TBoxKind::Warning, QStringLiteral("ホスト名は登録済みです"));
      return;
    }
  }
  try {
    // The item is written by the XML writer: a name with markup stays text.
    const castra::client::TMasterItem item{{{"HostName", name.toStdString()}}};
    const auto added =
        castra::ui::RunRequest(this, [&] { return castra::client::AddMasterItem(FLogin.Link(), MasterName, item); });
    if (added.Cancelled()) {
      Stopped(added.MayHaveRun());
      return;
    }
    if (!added.Ok) throw std::runtime_error("AddMasterItem failed");
  } catch (const std::exception& e) {
    Failed("AddBtnClick", QStringLiteral("HostsEquiv マスタ追加中にエラーが発生しました。 "), e.what());
    return;
  }
  ReadHostsEquivMaster();
}

void THostsEquivDialog::DeleteBtnClick() {
  const QList<QListWidgetItem*> selected = FList->selectedItems();
  // Nothing chosen: nothing to remove, and no request for an empty name.
  if (selected.isEmpty()) return;
  const QString name = selected.first()->text();
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, name + QStringLiteral(" をリストから削除します")) != TAnswer::Ok) return;
  try {
    const auto removed = castra::ui::RunRequest(
        this, [&] { return castra::client::DeleteMasterItem(FLogin.Link(), MasterName, name.toStdString()); });
    if (removed.Cancelled()) {
      Stopped(removed.MayHaveRun());
      return;
    }
    if (!removed.Ok) throw std::runtime_error("DeleteMasterItem failed");
  } catch (const std::exception& e) {
    Failed("DeleteBtnClick", QStringLiteral("HostsEquiv マスタ削除中にエラーが発生しました。 "), e.what());
    return;
  }
  ReadHostsEquivMaster();
}

void THostsEquivDialog::Stopped(bool MayHaveRun) {
  // Nothing reached the server: the list still stands. Else it may have
  // changed: said so, and the list no longer claims to be the master's
  // (no reload: the Cancel ends the work).
  if (!MayHaveRun) return;
  SetListRead(false, StaleText);
  castra::ui::ShowCancelled(this, true);
}

}  // namespace farrow
