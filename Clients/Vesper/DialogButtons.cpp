/*
 * Adds the rows that end a dialog below whatever its layout already holds, so both functions are
 * called once the fields are in place.
 */
#include "Clients/Vesper/DialogButtons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "Clients/common/ui/Dialogs.h"

namespace vesper {

QLabel* AddProblemLabel(QDialog* Dialog, QBoxLayout* Layout) {
  auto* label = new QLabel(Dialog);
  label->setObjectName(QStringLiteral("Problem"));
  label->setStyleSheet(QStringLiteral("color: #b00000"));
  Layout->addWidget(label);
  return label;
}

QPushButton* AddOkCancel(QDialog* Dialog, QBoxLayout* Layout) {
  auto* buttons = new QDialogButtonBox(Dialog);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  buttons->addButton(QString::fromUtf8(castra::ui::CancelButtonText), QDialogButtonBox::RejectRole);
  // accept is virtual, so a dialog that overrides it, as TDeviceForm does, has its own version run
  // by this connection.
  QObject::connect(buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  Layout->addWidget(buttons);
  return ok;
}

}  // namespace vesper
