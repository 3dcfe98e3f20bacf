/*
 * Lets the user pick one entry from a list of postal codes and addresses. UpdateListView fills the
 * list from two parallel vectors, and each selection copies the row's texts into FSelectedCode and
 * FSelectedAddress, which hold the choice when the dialog is accepted by OK or a double click.
 */
#include "Clients/Cadwin/AddressListForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ReportList.h"

namespace cadwin {

TAddressListForm::TAddressListForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("AddressListForm"));
  setWindowTitle(QStringLiteral("住所を選択"));
  resize(480, 360);
  auto* layout = new QVBoxLayout(this);
  // The list and the buttons have the dialog as parent, so Qt deletes them with it.
  ListView1 = new castra::ui::TReportList(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->SetColumns({{QStringLiteral("郵便番号"), 80}, {QStringLiteral("住所"), 350}});
  layout->addWidget(ListView1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QString::fromUtf8(castra::ui::CancelButtonText), this);
  row->addWidget(OKBtn);
  row->addWidget(CancelBtn);
  layout->addLayout(row);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TAddressListForm::ListView1SelectItem);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
}

void TAddressListForm::ListView1SelectItem() {
  const QList<QTreeWidgetItem*> rows = ListView1->selectedItems();
  // An emptied selection keeps the last choice. Only UpdateListView clears it.
  if (rows.isEmpty()) return;
  FSelectedCode = rows.first()->text(0);
  FSelectedAddress = rows.first()->text(1);
}

bool TAddressListForm::UpdateListView(const std::vector<std::string>& Codes,
                                      const std::vector<std::string>& Addresses) {
  // The old choice goes first, so it cannot outlive the rows it came from, even when filling
  // fails.
  FSelectedCode.clear();
  FSelectedAddress.clear();
  // A list that cannot be made whole is left empty, never half old.
  ListView1->ClearRows();
  try {
    // Rows are gathered here and handed over in one go, so an exception midway leaves the list
    // empty.
    QList<QStringList> rows;
    for (std::size_t i = 0; i < Codes.size(); ++i) {
      // A code without an address fails the whole list, while surplus addresses are ignored.
      if (i >= Addresses.size()) throw std::out_of_range("address missing for code " + Codes[i]);
      const QString code = QString::fromStdString(Codes[i]);
      // "1000001" becomes "100-0001". Characters after the seventh are dropped, and a code of
      // three or fewer ends in the hyphen.
      rows.append({code.left(3) + "-" + code.mid(3, 4), QString::fromStdString(Addresses[i])});
    }
    ListView1->SetRows(rows);
  } catch (const std::exception& e) {
    // Without a running TClientProgram the log line is skipped, but the user still gets the
    // message box.
    if (auto* program = castra::ui::TClientProgram::Current()) {
      program->Log(std::string("UpdateListView:*ERROR* address list error, ") + e.what());
    }
    castra::ui::Dialogs().MessageBox(this, castra::ui::TBoxKind::Error,
                                     QStringLiteral("アドレスリスト項目作成中にエラーが発生しました。"));
    return false;
  }
  ListView1->SetSorting(true);
  return true;
}

}  // namespace cadwin
