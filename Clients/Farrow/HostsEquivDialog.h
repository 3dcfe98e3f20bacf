// The peer servers allowed to call this server: the items of the master
// HostsEquiv, added and removed one at a time.
#pragma once

#include <QDialog>

#include "Clients/Farrow/LoginState.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace farrow {

class THostsEquivDialog : public QDialog {
  Q_OBJECT

 public:
  THostsEquivDialog(const TLogin& Login, QWidget* Parent = nullptr);

  // Asks the server's name, reads the list and shows the dialog, centred
  // on the screen; false when it does not open (the name could not be
  // asked, or the user stopped a wait).
  bool ShowFor();
  // Reloads the list from the master (making the master when the server
  // answers that it has none). False when the user stopped the read: the
  // list then says that it was not read.
  bool ReadHostsEquivMaster();
  void AddBtnClick();
  void DeleteBtnClick();

  QListWidget* List() const { return FList; }
  QPushButton* AddButton() const { return FAdd; }
  QPushButton* DeleteButton() const { return FDelete; }
  QLineEdit* ServerName() const { return FServerName; }
  // True while the list shows the master's entries as last read.
  bool ListRead() const { return FListRead; }
  // The line under the list ("" while the list is read), as one text; it
  // shows broken into lines that fit the dialog (StateLabel).
  QString State() const;
  QLabel* StateLabel() const { return FState; }

 private:
  void Failed(const char* Where, const QString& Lead, const std::string& Text);
  // The list as read (Read), or cleared with a line saying why it is not.
  void SetListRead(bool Read, const QString& Why = QString());
  // After an add or a removal the user stopped.
  void Stopped(bool MayHaveRun);

  const TLogin& FLogin;
  QListWidget* FList;
  QLabel* FState;
  QString FStateText;
  QPushButton* FAdd;
  QPushButton* FDelete;
  QLineEdit* FServerName;
  bool FListRead = false;
};

}  // namespace farrow
