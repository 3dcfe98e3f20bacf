/*
 * Builds two modal forms in code, without designer files, and turns their widgets into plain
 * values for the caller. The message form joins two text fields into one string and checks them
 * before it closes. The flag form maps eight check boxes to a flag array by index, so a caller
 * sets the flags before showing it and reads them back after OK.
 */
#include "Clients/Vesper/SmallForms.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Clients/Vesper/DialogButtons.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"

namespace vesper {

TMessageForm::TMessageForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("MessageForm"));
  setWindowTitle(QStringLiteral("送信メッセージを入力"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  MsgLine1Edit = new QLineEdit(QStringLiteral("1234567890123456"), this);
  MsgLine2Edit = new QLineEdit(QStringLiteral("ABCDEFGHIJKLMNOP"), this);
  MsgLine1Edit->setObjectName(QStringLiteral("MsgLine1Edit"));
  MsgLine2Edit->setObjectName(QStringLiteral("MsgLine2Edit"));
  // The limit of 16 counts QString's UTF-16 units, not CP932 bytes. The width leaves room for 18
  // letters, two more than the limit.
  for (QLineEdit* e : {MsgLine1Edit, MsgLine2Edit}) {
    e->setMaxLength(16);
    e->setFont(castra::ui::FixedFont());
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString(18, QLatin1Char('M'))));
  }
  form->addRow(QStringLiteral("LCD LINE#1"), MsgLine1Edit);
  form->addRow(QStringLiteral("LCD LINE#2"), MsgLine2Edit);
  layout->addLayout(form);
  AddOkCancel(this, layout);
  // The two short fields alone would leave the window narrower than its
  // caption, which the window manager cuts.
  setMinimumWidth(castra::ui::CaptionWidth(windowTitle(), font()));
}

QString TMessageForm::Message() const { return MsgLine1Edit->text() + MsgLine2Edit->text(); }

// A refusal returns before QDialog::accept, so the dialog stays open with its text for correction.
void TMessageForm::accept() {
  if (castra::ui::RefuseOutsideCp932(
          this, {{MsgLine1Edit, QStringLiteral("LCD LINE#1")}, {MsgLine2Edit, QStringLiteral("LCD LINE#2")}}))
    return;
  QDialog::accept();
}

TADRangeCheckRunForm::TADRangeCheckRunForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ADRangeCheckRunForm"));
  setWindowTitle(QStringLiteral("A/D レンジチェックの有効フラグ操作"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // Index i fixes caption, object name and cell: 5 gives "AD2 HIGH", AD2HIGHChk, row 1, column 1.
  // SetFlags and Flags use the same index, so this order must match TRunFlags.
  for (int i = 0; i < 8; ++i) {
    const QString text = QStringLiteral("AD%1 %2").arg(i % 4 + 1).arg(i < 4 ? "LOW" : "HIGH");
    Boxes[i] = new QCheckBox(text, this);
    Boxes[i]->setObjectName(QString(text).remove(' ') + QStringLiteral("Chk"));
    grid->addWidget(Boxes[i], i / 4, i % 4);
  }
  layout->addLayout(grid);
  AddOkCancel(this, layout);
}

void TADRangeCheckRunForm::SetFlags(const TRunFlags& Flags) {
  for (int i = 0; i < 8; ++i) Boxes[i]->setChecked(Flags[i]);
}

TRunFlags TADRangeCheckRunForm::Flags() const {
  TRunFlags f{};
  for (int i = 0; i < 8; ++i) f[i] = Boxes[i]->isChecked();
  return f;
}

}  // namespace vesper
