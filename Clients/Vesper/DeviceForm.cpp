/*
 * Builds the dialog for one entry of the alarm device list and moves its values between the
 * widgets and a TDeviceFields. Check runs at each change of the name or host and keeps OK off
 * while one is blank or the name is taken; accept adds a test of the characters before the dialog
 * closes. The names in use come from the caller through SetTakenNames and are kept in FTaken in
 * upper case. SetFields and SetTakenNames can be called in either order, as both lead to a new
 * check.
 */
#include "Clients/Vesper/DeviceForm.h"
#include "Clients/Vesper/DialogButtons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

#include "Clients/common/ui/Cp932Field.h"
#include "kovel/Identifiers.h"

namespace vesper {

namespace {

// ASCII letters in upper case, the rest as it is.
QString AsciiUpper(const QString& Text) {
  // Works on a copy, so the caller's text stays as typed. Lower case lies 32 above upper case in
  // ASCII: 'a' is 97 and becomes 65, 'A'.
  QString out = Text;
  for (QChar& c : out) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  }
  return out;
}

}  // namespace

TDeviceForm::TDeviceForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("DeviceForm"));
  auto* layout = new QVBoxLayout(this);
  EnabledChk = new QCheckBox(QStringLiteral("このデバイスを有効にする"), this);
  EnabledChk->setObjectName(QStringLiteral("EnabledChk"));
  EnabledChk->setChecked(true);
  layout->addWidget(EnabledChk);

  auto* typeBox = new QGroupBox(QStringLiteral("デバイスタイプ"), this);
  auto* typeRow = new QHBoxLayout(typeBox);
  DeviceTypeRdo = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(DeviceTypes[i]), typeBox);
    b->setObjectName(QStringLiteral("DeviceTypeRdo%1").arg(i));
    DeviceTypeRdo->addButton(b, i);
    typeRow->addWidget(b);
  }
  // Type 2 is the default, and Fields falls back to the same index.
  DeviceTypeRdo->button(2)->setChecked(true);
  layout->addWidget(typeBox);

  auto* form = new QFormLayout;
  DeviceNameEdit = new QLineEdit(QStringLiteral("ALARM_xxxxxx"), this);
  DeviceNameEdit->setObjectName(QStringLiteral("DeviceNameEdit"));
  DeviceNameEdit->setMinimumWidth(300);  // a generated name shows whole
  form->addRow(QStringLiteral("名前    （他のデバイスと重複しない事)"), DeviceNameEdit);
  DeviceGroupEdit = new QLineEdit(QStringLiteral("Server"), this);
  DeviceGroupEdit->setObjectName(QStringLiteral("DeviceGroupEdit"));
  form->addRow(QStringLiteral("グループ名"), DeviceGroupEdit);
  layout->addLayout(form);
  UseSysErrorChk = new QCheckBox(QStringLiteral("システムアラートとして使用"), this);
  UseSysErrorChk->setObjectName(QStringLiteral("UseSysErrorChk"));
  UseSysErrorChk->setChecked(true);
  layout->addWidget(UseSysErrorChk);
  auto* net = new QFormLayout;
  DeviceHostEdit = new QLineEdit(QStringLiteral("192.168.1.100"), this);
  DeviceHostEdit->setObjectName(QStringLiteral("DeviceHostEdit"));
  net->addRow(QStringLiteral("ホスト名   (もしくは IP アドレス)"), DeviceHostEdit);
  DevicePortSpn = new QSpinBox(this);
  DevicePortSpn->setObjectName(QStringLiteral("DevicePortSpn"));
  // The range keeps the port valid by itself, which is why Check does not look at it. A port of 0
  // given to SetFields becomes 1.
  DevicePortSpn->setRange(1, 65535);
  DevicePortSpn->setValue(27103);
  net->addRow(QStringLiteral("ポート番号"), DevicePortSpn);
  layout->addLayout(net);

  Problem = AddProblemLabel(this, layout);
  OkBtn = AddOkCancel(this, layout);
  // Connected after Problem and OkBtn exist, since Check writes to both. The group is not watched:
  // it may be blank.
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, &TDeviceForm::Check);
  connect(DeviceHostEdit, &QLineEdit::textChanged, this, &TDeviceForm::Check);
  Check();
}

void TDeviceForm::Check() {
  QString why;
  // The first reason that applies is shown. A name of blanks only counts as missing. Names are
  // compared in upper case, so "alarm_1" is refused when "ALARM_1" is taken.
  if (DeviceNameEdit->text().trimmed().isEmpty()) why = QStringLiteral("名前を入力してください");
  else if (FTaken.contains(AsciiUpper(DeviceNameEdit->text())))
    why = QStringLiteral("同じ名前のデバイスが既にあります");
  else if (DeviceHostEdit->text().trimmed().isEmpty()) why = QStringLiteral("ホスト名を入力してください");
  Problem->setText(why);
  OkBtn->setEnabled(why.isEmpty());
}

void TDeviceForm::accept() {
  // Returning without the base call leaves the dialog open with its input, so the user can correct
  // the field. This test runs only here, so OK can be on while a text still holds a character that
  // is refused.
  if (castra::ui::RefuseOutsideCp932(this, {
          {DeviceNameEdit, QStringLiteral("名前")},
          {DeviceGroupEdit, QStringLiteral("グループ名")},
          {DeviceHostEdit, QStringLiteral("ホスト名")},
      }))
    return;
  QDialog::accept();
}

void TDeviceForm::SetFields(const TDeviceFields& F) {
  EnabledChk->setChecked(F.Enabled);
  // An index outside 0 to 2 has no button, and button() would give null; the type selected before
  // then stays.
  if (F.TypeIndex >= 0 && F.TypeIndex < 3) DeviceTypeRdo->button(F.TypeIndex)->setChecked(true);
  DeviceNameEdit->setText(QString::fromStdString(F.Name));
  DeviceGroupEdit->setText(QString::fromStdString(F.Group));
  UseSysErrorChk->setChecked(F.SystemAlert);
  DeviceHostEdit->setText(QString::fromStdString(F.HostName));
  DevicePortSpn->setValue(F.Port);
}

TDeviceFields TDeviceForm::Fields() const {
  TDeviceFields f;
  f.Enabled = EnabledChk->isChecked();
  // checkedId() is -1 when no type is checked, which reads as type 2.
  f.TypeIndex = DeviceTypeRdo->checkedId() < 0 ? 2 : DeviceTypeRdo->checkedId();
  f.Name = DeviceNameEdit->text().toStdString();
  f.Group = DeviceGroupEdit->text().toStdString();
  f.SystemAlert = UseSysErrorChk->isChecked();
  f.HostName = DeviceHostEdit->text().toStdString();
  f.Port = DevicePortSpn->value();
  return f;
}

// Replaces the earlier names rather than adding to them. For a device being changed the caller has
// to leave out its own name, or Check takes it for a duplicate and turns OK off.
void TDeviceForm::SetTakenNames(const QStringList& Names) {
  FTaken.clear();
  for (const QString& n : Names) FTaken << AsciiUpper(n);
  Check();
}

void TDeviceForm::NewName() {
  // Setting the text sends textChanged, so a generated name goes through Check like a typed one.
  DeviceNameEdit->setText(QString::fromStdString(kovel::XmtNewUIDStr("ALARM_")));
}

}  // namespace vesper
