/*
 * Edits one MQTT end point as a row of fourteen texts. The caller fills the form with SetNew or
 * SetRow, runs it, and reads Row after it was accepted. SetRow and Row use the same field
 * positions, so the two must change together. On acceptance, done checks the typed texts before
 * the dialog may close. The form can be run many times, so both fill methods set every field and
 * nothing stays from the run before.
 */
#include "Clients/Setlow/MQTTEndPointForm.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cerrno>
#include <stdexcept>

#include "Clients/Setlow/NumberBox.h"
#include "Clients/Setlow/PageParts.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/ProgramStart.h"

namespace setlow {

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

QLineEdit* Edit(const char* Name, QWidget* Parent) {
  auto* e = new QLineEdit(Parent);
  e->setObjectName(QString::fromLatin1(Name));
  return e;
}

// A whole number, or std::invalid_argument naming the text.
int WholeNumber(const std::string& Text) {
  bool ok = false;
  const int v = Q(Text).trimmed().toInt(&ok);
  if (!ok) throw std::invalid_argument("'" + Text + "' is not a valid integer value");
  return v;
}

}  // namespace

std::string NewMQTTClientID() {
  // The buffer starts zeroed and its last byte is held back from gethostname, so the name ends in
  // a null even if it fills the rest.
  char host[126] = {};
  if (::gethostname(host, sizeof host - 1) != 0)
    throw std::runtime_error("GetHostName failed. stat = " + std::to_string(errno));
  // bounded(100000) excludes its limit, so the number runs from 0 to 99999 without padding, as in
  // "tarnw:42-myhost". Each call draws a new one.
  return "tarnw:" + std::to_string(QRandomGenerator::global()->bounded(100000)) + "-" + host;
}

TMQTTEndPointForm::TMQTTEndPointForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("MQTTEndPointForm"));
  setFont(castra::ui::UiFont());
  TitleEdit = Edit("TitleEdit", this);
  ClientIDEdit = Edit("ClientIDEdit", this);
  BrokerHostNameEdit = Edit("BrokerHostNameEdit", this);
  // TNumberBox, unlike a plain QSpinBox, does not force a number from the configuration file into
  // the range when it is shown.
  PortNumberSpn = new TNumberBox(1, 65535, this);
  PortNumberSpn->setObjectName(QStringLiteral("PortNumberSpn"));
  UserNameEdit = Edit("UserNameEdit", this);
  PasswordEdit = Edit("PasswordEdit", this);
  MaskPassword(PasswordEdit);
  WillTopicEdit = Edit("WillTopicEdit", this);
  WillQoSCbx = EditableCombo("WillQoSCbx", {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}, this);
  WillRetainChk = new QCheckBox(QStringLiteral("WillRetain"), this);
  WillRetainChk->setObjectName(QStringLiteral("WillRetainChk"));
  WillMessageEdit = Edit("WillMessageEdit", this);
  AutoSubscribeTopicListEdit = Edit("AutoSubscribeTopicListEdit", this);
  AutoSubscribeQoSListEdit = Edit("AutoSubscribeQoSListEdit", this);
  RecvBuffInitSpn = new TNumberBox(0, 256000000, this);
  RecvBuffInitSpn->setObjectName(QStringLiteral("RecvBuffInitSpn"));
  RecvBuffInitSpn->setSuffix(QStringLiteral(" bytes"));
  DetailLogCbx = new QCheckBox(QStringLiteral("詳細ログを出力"), this);
  DetailLogCbx->setObjectName(QStringLiteral("DetailLogCbx"));

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow(QStringLiteral("タイトル "), TitleEdit);
  form->addRow(QStringLiteral("ClientID"), ClientIDEdit);
  form->addRow(QStringLiteral("BrokerHostName"), BrokerHostNameEdit);
  form->addRow(QStringLiteral("Port"), PortNumberSpn);
  form->addRow(QStringLiteral("UserName"), UserNameEdit);
  form->addRow(QStringLiteral("Password"), PasswordEdit);
  form->addRow(QStringLiteral("WillTopic"), WillTopicEdit);
  form->addRow(QStringLiteral("WillQoS"), WillQoSCbx);
  form->addRow(WillRetainChk);
  form->addRow(QStringLiteral("WillMessage"), WillMessageEdit);
  form->addRow(new QLabel(QStringLiteral("起動時に購読するトピック (カンマ区切りで複数指定可)"), this));
  form->addRow(AutoSubscribeTopicListEdit);
  form->addRow(new QLabel(QStringLiteral("起動時に購読するトピックの QoS (0,1,2 の何れかの文字列をカンマ区切りで複数指定可)"), this));
  form->addRow(AutoSubscribeQoSListEdit);
  form->addRow(QStringLiteral("受信バッファ初期値"), RecvBuffInitSpn);
  form->addRow(DetailLogCbx);
  auto* buttons = OkCancelButtons(this);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form, 1);
  all->addWidget(buttons);
  setMinimumWidth(560);
  // Must come after all the fields are made, as it only reaches those that exist at the time of
  // the call.
  HoldWholeSettings(this);
}

void TMQTTEndPointForm::SetNew(const std::string& ClientID) {
  TitleEdit->clear();
  ClientIDEdit->setText(Q(ClientID));
  BrokerHostNameEdit->setText(QStringLiteral("127.0.0.1"));
  // SetNumber also drops an out-of-range value that the box may still keep from an earlier row.
  PortNumberSpn->SetNumber(1883);
  for (QLineEdit* e : {UserNameEdit, PasswordEdit, WillTopicEdit, WillMessageEdit, AutoSubscribeTopicListEdit,
                       AutoSubscribeQoSListEdit})
    e->clear();
  WillQoSCbx->setEditText(QStringLiteral("0"));
  WillRetainChk->setChecked(false);
  RecvBuffInitSpn->SetNumber(2000000);
  DetailLogCbx->setChecked(false);
  TitleEdit->setFocus();
}

void TMQTTEndPointForm::SetRow(const TRow& Row) {
  // A row that is too short reads as empty texts. That is harmless for text fields, but an empty
  // port or buffer size makes WholeNumber raise.
  auto at = [&](std::size_t i) { return i < Row.size() ? Row[i] : std::string(); };
  // Both numbers are read before any field is set, so a row that raises leaves the form unchanged.
  // Blanks around a number are accepted: " 1883 " gives 1883, while "18x" raises.
  const int port = WholeNumber(at(3));
  const int buffer = WholeNumber(at(12));
  TitleEdit->setText(Q(at(0)));
  ClientIDEdit->setText(Q(at(1)));
  BrokerHostNameEdit->setText(Q(at(2)));
  PortNumberSpn->SetNumber(port);
  AutoSubscribeTopicListEdit->setText(Q(at(4)));
  AutoSubscribeQoSListEdit->setText(Q(at(5)));
  UserNameEdit->setText(Q(at(6)));
  PasswordEdit->setText(Q(at(7)));
  WillTopicEdit->setText(Q(at(8)));
  WillMessageEdit->setText(Q(at(9)));
  // Set as text and not by list position, so a value other than the three offered is still shown
  // as it is.
  WillQoSCbx->setEditText(Q(at(10)));
  // Only the exact text "True" checks the box; anything else, a missing field included, unchecks
  // it and comes back from Row as "False".
  WillRetainChk->setChecked(at(11) == "True");
  RecvBuffInitSpn->SetNumber(buffer);
  DetailLogCbx->setChecked(at(13) == "True");
  TitleEdit->setFocus();
}

// The password comes out as plain text; the masking is done by the list. A kept number outside the
// range is returned unchanged: a port of 70000 that nobody touched gives "70000" again.
TRow TMQTTEndPointForm::Row() const {
  return {TitleEdit->text().toStdString(),
          ClientIDEdit->text().toStdString(),
          BrokerHostNameEdit->text().toStdString(),
          std::to_string(PortNumberSpn->value()),
          AutoSubscribeTopicListEdit->text().toStdString(),
          AutoSubscribeQoSListEdit->text().toStdString(),
          UserNameEdit->text().toStdString(),
          PasswordEdit->text().toStdString(),
          WillTopicEdit->text().toStdString(),
          WillMessageEdit->text().toStdString(),
          WillQoSCbx->currentText().toStdString(),
          WillRetainChk->isChecked() ? "True" : "False",
          std::to_string(RecvBuffInitSpn->value()),
          DetailLogCbx->isChecked() ? "True" : "False"};
}

// Both OK and Cancel end here, since QDialog's accept and reject call done. Cancel skips the
// check, so a text that cannot be kept never stops the user from leaving.
void TMQTTEndPointForm::done(int Result) {
  // What is kept goes into the CP932 configuration file.
  if (Result == QDialog::Accepted) {
    // Returning without QDialog::done keeps the dialog open with everything typed. The number and
    // check boxes are not listed, as they yield only digits, a sign, "True" or "False".
    if (castra::ui::RefuseOutsideCp932(this, {
        {TitleEdit, QStringLiteral("タイトル")},
        {ClientIDEdit, QStringLiteral("ClientID")},
        {BrokerHostNameEdit, QStringLiteral("BrokerHostName")},
        {UserNameEdit, QStringLiteral("UserName")},
        {PasswordEdit, QStringLiteral("Password")},
        {WillTopicEdit, QStringLiteral("WillTopic")},
        {WillQoSCbx, QStringLiteral("WillQoS")},
        {WillMessageEdit, QStringLiteral("WillMessage")},
        {AutoSubscribeTopicListEdit, QStringLiteral("起動時に購読するトピック")},
        {AutoSubscribeQoSListEdit, QStringLiteral("起動時に購読するトピックの QoS")}})) return;
  }
  QDialog::done(Result);
}

}  // namespace setlow
