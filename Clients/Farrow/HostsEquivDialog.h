// The peer servers allowed to call this server: the items of the master
// HostsEquiv, added and removed one at a time.
#pragma once

#include <QDialog>

#include "Clients/Farrow/Requests.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace farrow {

class THostsEquivDialog : public QDialog {
  Q_OBJECT

 public:
  THostsEquivDialog(const TLogin& Login, QWidget* Parent = nullptr);

  // Asks the server's name and shows the dialog; false when the name
  // could not be asked (the dialog does not open).
  bool ShowFor();
  // Reloads the list from the master (making the master when it is missing).
  void ReadHostsEquivMaster();
  void AddBtnClick();
  void DeleteBtnClick();

  QListWidget* List() const { return FList; }
  QPushButton* DeleteButton() const { return FDelete; }
  QLineEdit* ServerName() const { return FServerName; }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Failed(const char* Where, const QString& Lead, const std::string& Text);

  const TLogin& FLogin;
  QListWidget* FList;
  QPushButton* FAdd;
  QPushButton* FDelete;
  QLineEdit* FServerName;
};

}  // namespace farrow
