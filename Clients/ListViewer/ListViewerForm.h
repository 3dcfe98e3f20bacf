// JobRoster and Hadley: the twin viewers of the server on this machine.
// JobRoster lists the script engine's pool states and the runs that occupy
// them and stops selected runs; Hadley lists the login sessions and
// deletes selected ones. One form, set up by the program's table
// (TViewerKind); both talk to "localhost" on ServerPort() and carry no
// session of their own. F5 reloads, Del removes, Ctrl+A selects every row.
// Every request runs off the GUI thread on the window's runner (busy box
// with Cancel after 300 ms). A removal the user cancels ends there: the
// list is not read again, the rows the server removed leave it, and the
// user is told when the stopped removal may have been done all the same.
#pragma once

#include <QMainWindow>
#include <QString>
#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/ReportList.h"

class QAction;
class QCheckBox;
class QLabel;
class QTreeWidgetItem;

namespace castra::ui {
class TRequestRunner;
}

namespace listviewer {

// The cells of each row after its number, in column order.
using TRows = std::vector<std::vector<std::string>>;

struct TViewerKind {
  QString Title;            // single-instance name and box caption
  std::string Module;       // event log module
  QString CaptionHead;      // caption before the version
  // The list's request (the check box's state, or false without one).
  castra::client::TRequestResult<TRows> (*List)(const castra::client::TServerLink& Link, bool ActiveOnly);
  int NumberWidth;          // digits of the row number
  std::vector<castra::ui::TReportList::TColumn> Columns;  // the row number first
  // The removal of the row whose key is Key.
  castra::client::TRequestOutcome (*Remove)(const castra::client::TServerLink& Link, const std::string& Key);
  int KeyColumn, NameColumn;  // the row's key and display name
  bool SkipEmptyKey;
  bool ActiveOnlyBox;
  QString RemovingText;
  std::string LoadOperation;    // "UpdateJobRoster"
  std::string ListFailedText;   // "JobRoster failed."
  QString ListFailedBox, RowsFailedBox, RemoveFailedBox;
  std::string RemoveOperation;  // "RemoveTask"
  QString Question, NameLabel;
  QString ExitHint, ReloadHint, RemoveHint;
};

const TViewerKind& JobRosterKind();
const TViewerKind& HadleyKind();

class TListViewerForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TListViewerForm(const TViewerKind& Kind, QWidget* Parent = nullptr);

  void LoadList();
  void RemoveSelected();
  void ExitClick();

  castra::ui::TReportList* List() const { return FList; }
  QCheckBox* ActiveOnly() const { return FActiveOnly; }
  QAction* RemoveAction() const { return FRemove; }
  QString StatusText() const;

 private:
  // What a removal came to.
  struct TRemoval {
    enum class TEnd {
      Finished,   // every row asked about was handled
      Stopped,    // No to all, or a failure (its box shown)
      Cancelled,  // the user stopped a removal's wait
    };
    TEnd End = TEnd::Stopped;
    std::vector<QTreeWidgetItem*> Removed;  // the rows the server removed
    std::string LastKey;                    // the key of the last of them
    bool MayHaveRemoved = false;            // Cancelled: the stopped request had gone out
  };

  void UpdateRemoveButton();
  TRemoval RemoveRows();
  void Log(const std::string& Text) const;

  const TViewerKind& FKind;
  castra::ui::TReportList* FList;
  QCheckBox* FActiveOnly = nullptr;
  QAction* FExit;
  QAction* FReload;
  QAction* FRemove;
  QLabel* FStatus;
  castra::client::TServerLink FLink;
};

// The start-up box's text for window fields (arguments 5 to 8) that the
// command line's reader refused: one that is no number, or (OutOfRange)
// the range they must lie in.
QString WindowFieldsText(bool OutOfRange);

// The whole program: the start of a client program (single-instance rule,
// event sender), the form placed below Farrow when the command line holds
// its window (eight parameters), else centred, with its designed height,
// and the first load of the list.
int RunViewer(int argc, char** argv, const TViewerKind& Kind);

}  // namespace listviewer
