// The result list of the post-code and address search: the operator picks
// one address (double click or OK) and the record editor takes its post
// code and address.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

namespace castra::ui {
class TReportList;
}
class QPushButton;

namespace cadwin {

class TAddressListForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAddressListForm(QWidget* Parent = nullptr);

  // Fills the list: one row per code ("nnn-nnnn") with its address, in
  // code order. False when a row could not be made (the box was shown).
  bool UpdateListView(const std::vector<std::string>& Codes, const std::vector<std::string>& Addresses);

  // The row chosen last ("" until one is).
  const QString& SelectedCode() const { return FSelectedCode; }
  const QString& SelectedAddress() const { return FSelectedAddress; }

  castra::ui::TReportList* ListView1;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void ListView1SelectItem();

  QString FSelectedCode, FSelectedAddress;
};

}  // namespace cadwin
