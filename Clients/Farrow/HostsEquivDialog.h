// The peer servers allowed to call this server: the items of the master
// HostsEquiv, added and removed one at a time.
#pragma once

#include <QDialog>

#include "Clients/Farrow/LoginState.h"
#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ui/FlowReport.h"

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
  // list then says that it was not read. A making without a reply is said,
  // and the list read once more (AgainAfterNoReply).
  bool ReadHostsEquivMaster(bool AgainAfterNoReply = true);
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
  // The list as read (Read), or cleared with a line saying why it is not.
  void SetListRead(bool Read, const QString& Why = QString());
  // Tells how an addition or a removal ended (How: its box's sentence, and
  // what a removal of a name already gone says) and reads the list again
  // where it may have changed, after a Cancel too, and after a removal
  // that found the name gone.
  void Changed(const castra::client::TFlowOutcome& Outcome, castra::ui::TFlowReport How);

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
