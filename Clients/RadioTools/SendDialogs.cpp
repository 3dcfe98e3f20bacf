/*
 * Builds the send dialogs and carries a click on the send button through to the server's answer. A
 * derived constructor names itself, makes its own fields and hands them to Finish, which adds the
 * shared destination line and buttons. The click handlers check the input, copy it out of the
 * widgets and call the base class's Send, which runs the request as a one-step flow and reports
 * how it ended. An answer is shown only after Send returned true. SetTarget has to come before a
 * send that uses RemoteAddress.
 */
#include "Clients/RadioTools/SendDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Clients/RadioTools/UpperCaseEdit.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/StringLists.h"

namespace radiotools {

using castra::ui::Dialogs;
using castra::ui::TBoxKind;

// Kind and Link are kept as references, so both must outlive the dialog. The shared widgets are
// made here but get their layout only in Finish, once the derived class has its own fields.
TSendDialog::TSendDialog(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent)
    : QDialog(Parent), FKind(Kind), FLink(Link) {
  FNodeIdentifierEdit = new QLineEdit(this);
  FNodeIdentifierEdit->setObjectName("NodeIdentifierEdit");
  FNodeIdentifierEdit->setReadOnly(true);
  FNodeIdentifierEdit->setMaxLength(20);
  FSendBtn = new QPushButton(QStringLiteral("送信"), this);
  FSendBtn->setObjectName("SendATCmdBtn");
  FSendBtn->setDefault(true);
  FCloseBtn = new QPushButton(QStringLiteral("閉じる"), this);
  FCloseBtn->setObjectName("CloseFormBtn");
  // Push buttons in a dialog are auto-default by themselves; turned off here so that focus on this
  // button doesn't take Enter away from the send button.
  FCloseBtn->setAutoDefault(false);
  connect(FCloseBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// To be called once, at the end of a derived constructor's layout work and after setObjectName,
// because DestinationLabel reads the object name to choose the caption.
void TSendDialog::Finish(QLayout* Body) {
  auto* v = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  top->addRow(DestinationLabel(), FNodeIdentifierEdit);
  v->addLayout(top);
  v->addLayout(Body);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(FSendBtn);
  row->addWidget(FCloseBtn);
  v->addLayout(row);
}

// Only the TDCP dialog of a kind that is not ZigBee takes its caption from the kind. The choice
// hangs on the object name, so renaming that form changes its caption.
QString TSendDialog::DestinationLabel() const {
  return FKind.ZigBee || objectName() != "TDCPSendForm" ? QStringLiteral("Node Identifier")
                                                        : FKind.TdcpDestinationLabel;
}

// Comparing the two serial numbers decides FRemote: equal ones mean the server's own module, for
// which RemoteAddress gives an empty string. The destination edit is not filled here.
void TSendDialog::SetTarget(const QString& Target, const QString& SelfSerial) {
  FTarget = Target;
  FSelfSerial = SelfSerial;
  FRemote = Target != SelfSerial;
}

std::string TSendDialog::RemoteAddress() const { return FRemote ? FTarget.toStdString() : std::string(); }

namespace {

std::string Suffix(const TRadioKind& Kind, const char* Code) {
  return castra::client::NVErrorCodeSuffix(Kind.Module, "SendATCmdBtnClick", Code);
}

}  // namespace

// Outcome refers to the variable that Request fills, so it holds no result until Request has run
// inside the flow; the step then reads it.
bool TSendDialog::Send(const char* Step, bool Changes, const std::function<void()>& Request,
                       const castra::client::TRequestOutcome& Outcome, const QString& Failure, const char* Code,
                       const std::string& LogLine) {
  castra::client::TFlowOutcome sent;
  castra::ui::RunFlow(castra::ui::TRequestRunner::Of(this), sent, "", [&](castra::ui::TFlowSteps& S) {
    S.Begin(Step);
    Request();
    if (Changes) {
      S.Write(Outcome, Suffix(FKind, Code), LogLine);
    } else {
      S.SendForReply(Outcome, Suffix(FKind, Code), LogLine);
    }
  });
  return castra::ui::Report(this, sent, {Failure, {}, {}, QString::fromUtf8(castra::ui::DeviceChangedText)});
}

void TSendDialog::Fail(const QString& Text, const char* Code) {
  Dialogs().MessageBox(this, TBoxKind::Error, Text + QString::fromStdString(Suffix(FKind, Code)));
}

// ------------------------------------------------------------ AT command

TATCommandForm::TATCommandForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent)
    : TSendDialog(Kind, Link, Parent) {
  setObjectName("ATCommandForm");
  setWindowTitle(Kind.AtCaption);
  auto* body = new QFormLayout;
  FCmd = new QLineEdit(this);
  FCmd->setObjectName("ATCmdEdit");
  FCmd->setMaxLength(2);
  UpperCaseEdit(FCmd);
  body->addRow(QStringLiteral("AT コマンド"), FCmd);
  FParams = new QLineEdit(this);
  FParams->setObjectName("ATCmdParamsEdit");
  UpperCaseEdit(FParams);
  body->addRow(QStringLiteral("コマンドパラメータ(16進数)"), FParams);
  // The box exists only for kinds that offer it. For the others FNoReply stays null, so it must be
  // tested before use, as the send handler does.
  if (Kind.AtNoReplyBox) {
    FNoReply = new QCheckBox(QStringLiteral("リプライを受信しない"), this);
    FNoReply->setObjectName("NoReplyChk");
    body->addRow(QString(), FNoReply);
  }
  FMemo = new QPlainTextEdit(this);
  FMemo->setObjectName("ResponseFrameMemo");
  FMemo->setReadOnly(true);
  FMemo->setFont(castra::ui::FixedFont());
  FMemo->setMinimumSize(520, 260);
  body->addRow(QStringLiteral("レスポンスフレーム"), FMemo);
  Finish(body);
  connect(FSendBtn, &QPushButton::clicked, this, &TATCommandForm::SendATCmdBtnClick);
}

// Each showing starts blank, so a command or dump from the previous target isn't carried over to
// the next.
void TATCommandForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FCmd->clear();
  FParams->clear();
  FMemo->clear();
  FCmd->setFocus();
}

QString TATCommandForm::ResponseText() const { return FMemo->toPlainText(); }

void TATCommandForm::SendATCmdBtnClick() {
  FMemo->clear();
  const QString command = FCmd->text();
  // Exactly two characters from 33 to 126 pass, so a blank is refused too: "A " fails on its
  // second character.
  bool ascii = command.size() == 2;
  for (QChar c : command) ascii = ascii && c.unicode() > 32 && c.unicode() < 127;
  if (!ascii) {
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("AT コマンドは ASCII 2文字で入力してください"));
    return;
  }
  const QString param = FParams->text();
  if (!param.isEmpty() && !IsHexText(param, 16, false)) {
    Dialogs().MessageBox(this, TBoxKind::Stop,
                         QStringLiteral("コマンドパラメータは、16進数表記(0-9,A-F)で入力してください"));
    return;
  }
  const bool nd = command.toUpper() == "ND";
  castra::client::TATCommand at;
  at.RemoteAddress = RemoteAddress();
  at.Command = command.toStdString();
  at.Parameter = param.toStdString();
  at.NoResult = FNoReply != nullptr && FNoReply->isChecked();
  castra::client::TRequestResult<castra::client::TATAnswer> answer;
  if (!Send("UserATCommand", AtCommandChanges(command, param),
            [&] { answer = FKind.Requests->UserATCommand(FLink, at); }, answer,
            QStringLiteral("ATコマンド実行中にエラーが発生しました。 "), "001",
            "SendATCmdBtnClick:*ERROR* UserATCommand failed. "))
    return;
  // The dump lists the answer's records first and then its frame data, numbered from 1: two
  // records and the frame data give frame(1) to frame(3). For ND the frame data is added only when
  // the kind asks for it.
  QStringList frames;
  for (const std::string& r : answer.Value.Records) frames << QString::fromStdString(r);
  if (!nd || FKind.NdDumpsFrameData) frames << QString::fromStdString(answer.Value.FrameData);
  QString text;
  for (int i = 0; i < frames.size(); ++i) {
    text += QStringLiteral("\n----------------- frame(%1) -----------------\n\n").arg(i + 1) + DumpFrame(frames[i]);
  }
  FMemo->setPlainText(text);
}

// ----------------------------------------------------------- data packet

TDataPacketForm::TDataPacketForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent)
    : TSendDialog(Kind, Link, Parent) {
  setObjectName("DataPacketForm");
  setWindowTitle(Kind.DataCaption);
  auto* body = new QFormLayout;
  FData = new QLineEdit(this);
  FData->setObjectName("PacketDataEdit");
  FData->setMinimumWidth(420);
  body->addRow(QStringLiteral("送信データ"), FData);
  auto* box = new QGroupBox(QStringLiteral("データフォーマット指定"), this);
  box->setObjectName("DataFormartRdo");
  auto* h = new QHBoxLayout(box);
  FHex = new QRadioButton(QStringLiteral("HEX 文字列"), box);
  FAscii = new QRadioButton(QStringLiteral("ASCII 文字列"), box);
  FAscii->setChecked(true);
  h->addWidget(FHex);
  h->addWidget(FAscii);
  body->addRow(box);
  Finish(body);
  // Text typed as ASCII may hold lower-case letters, so choosing HEX converts it at once; the
  // edit's own conversion below acts only on typing.
  connect(FHex, &QRadioButton::toggled, this, [this](bool On) {
    if (On) FData->setText(FData->text().toUpper());
  });
  UpperCaseEdit(FData, [this] { return FHex->isChecked(); });
  connect(FSendBtn, &QPushButton::clicked, this, &TDataPacketForm::SendATCmdBtnClick);
}

void TDataPacketForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FData->clear();
  FData->setFocus();
}

void TDataPacketForm::SendATCmdBtnClick() {
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("送信データ"), FData->text(), NotForDeviceText)) return;
  castra::client::TRequestOutcome sent;
  // Format and data are copied on the GUI thread, since the request runs off it and must not touch
  // widgets.
  const bool hex = FHex->isChecked();
  const std::string data = FData->text().toStdString();
  // Data for the device: the module passes it on and keeps nothing of it.
  Send("TransmitData", false, [&] { sent = FKind.Requests->TransmitData(FLink, RemoteAddress(), data, hex); }, sent,
       QStringLiteral("XBeeデバイス通信中にエラーが発生しました。 "), "001", "SendATCmdBtnClick:*ERROR* ");
}

// ---------------------------------------------------------- TDCP command

TTDCPSendForm::TTDCPSendForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent)
    : TSendDialog(Kind, Link, Parent) {
  setObjectName("TDCPSendForm");
  setWindowTitle(Kind.TdcpCaption);
  // The base class makes this line read-only for a single chosen device; here the user may edit it
  // to name several destinations.
  FNodeIdentifierEdit->setReadOnly(false);
  FNodeIdentifierEdit->setMaxLength(100);
  auto* body = new QFormLayout;
  FCommand = new QLineEdit(this);
  FCommand->setObjectName("TDCPCommandEdit");
  FCommand->setMinimumWidth(420);
  auto* cmdRow = new QHBoxLayout;
  cmdRow->addWidget(FCommand);
  auto* prev = new QPushButton("<<", this);
  prev->setObjectName("PrevCmdBtn");
  prev->setToolTip(QStringLiteral("前のコマンド"));
  prev->setAutoDefault(false);
  auto* next = new QPushButton(">>", this);
  next->setObjectName("NextCmdBtn");
  next->setToolTip(QStringLiteral("次のコマンド"));
  next->setAutoDefault(false);
  cmdRow->addWidget(prev);
  cmdRow->addWidget(next);
  body->addRow(QStringLiteral("TDCP コマンド"), cmdRow);
  FReply = new QLineEdit(this);
  FReply->setObjectName("TDCPReplyEdit");
  FReply->setReadOnly(true);
  body->addRow(QStringLiteral("TDCP リプライ"), FReply);
  FNoReply = new QCheckBox(QStringLiteral("リプライを受信しない"), this);
  FNoReply->setObjectName("NoReplyChk");
  body->addRow(QString(), FNoReply);
  Finish(body);
  connect(prev, &QPushButton::clicked, this, &TTDCPSendForm::PrevCmdBtnClick);
  connect(next, &QPushButton::clicked, this, &TTDCPSendForm::NextCmdBtnClick);
  connect(FSendBtn, &QPushButton::clicked, this, &TTDCPSendForm::SendATCmdBtnClick);
}

// The history isn't cleared, so earlier commands can still be recalled when the dialog is shown
// again; the destination line isn't touched here either.
void TTDCPSendForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FCommand->clear();
  FReply->clear();
  FCommand->setFocus();
}

// Replaces whatever stands in the command line, even with an empty text when the browse position
// reaches an unused slot.
void TTDCPSendForm::PrevCmdBtnClick() { FCommand->setText(FHistory.Previous()); }
void TTDCPSendForm::NextCmdBtnClick() { FCommand->setText(FHistory.Next()); }

void TTDCPSendForm::SendATCmdBtnClick() {
  if (castra::ui::RefuseOutsideCp932(this, DestinationLabel(), FNodeIdentifierEdit->text(), NotForDeviceText) ||
      castra::ui::RefuseOutsideCp932(this, QStringLiteral("TDCP コマンド"), FCommand->text(), NotForDeviceText))
    return;
  const kovel::Lines items = kovel::XmtSplitCommaText(FNodeIdentifierEdit->text().toStdString());
  if (items.empty()) {
    Fail(QStringLiteral("送信先デバイスが指定されていません"), "001");
    return;
  }
  if (static_cast<int>(items.size()) > FKind.TdcpMaxDestinations) {
    Fail(FKind.TooManyDestinations, "002");
    return;
  }
  // Cleared only once the checks have passed, so a refused input leaves the last reply in view.
  FReply->clear();
  const QString command = FCommand->text();
  // Stored before the send, so a command that fails or is cancelled can be recalled as well. The
  // browse position now stands on it, and << gives the one before.
  FHistory.Add(command);
  const bool noResult = FNoReply->isChecked();
  const std::string text = command.toStdString();
  castra::client::TRequestResult<std::vector<std::string>> reply;
  // A command sent for the device's reply asks; one sent without waiting
  // for a reply is sent for what it does.
  if (!Send("TDCPCommand", noResult, [&] { reply = FKind.Requests->TDCPCommand(FLink, items, text, noResult); }, reply,
            QStringLiteral("TDCPコマンド実行中にエラーが発生しました。 "), "003"))
    return;
  QStringList records;
  // Element 0 is left out: a reply of three elements shows the second and third joined by a comma,
  // and one with fewer than two shows an empty line.
  for (std::size_t i = 1; i < reply.Value.size(); ++i) records << QString::fromStdString(reply.Value[i]);
  FReply->setText(records.join(","));
}

}  // namespace radiotools
