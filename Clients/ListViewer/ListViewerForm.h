// JobRoster and Hadley: the twin viewers of the server on this machine.
// JobRoster lists the script engine's pool states and the runs that occupy
// them and stops selected runs; Hadley lists the login sessions and
// deletes selected ones. One form, set up by the program's table
// (TViewerKind); both talk to "localhost" on ServerPort() and carry no
// session of their own. F5 reloads, Del removes, Ctrl+A selects every row.
// Every request runs off the GUI thread on the window's runner (busy box
// with Cancel after 300 ms). Each row's removal is a flow of the kit's,
// shown by castra::ui::Report. A removal the user cancels ends there. Once
// the stopped removal had gone out, it may have been done all the same:
// the user is told so, and the list is read again after the notice (a
// read with its own Cancel), so that it shows what the server holds;
// stopped before it went out, the list is not read again and the rows the
// server removed leave it. A removal that went out and got no reply
// without a Cancel (a broken link, a server that stopped answering) may
// have been done as well: the user is told so, and the list is read again.
// A row the server no longer holds (its task ended, or a removal whose
// reply was lost did remove it) is said to be gone, never that its
// removal failed.
#pragma once

#include <QMainWindow>
#include <QString>
#include <string>
#include <vector>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/ReportList.h"

class QAction;
class QCheckBox;
class QLabel;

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
  std::string RemoveRequest;    // "KillTask": the removal's step
  // The removal's question, and what a removal says of a row the server no
  // longer holds; the row's name follows each after NameLabel.
  QString Question, Gone, NameLabel;
  QString ExitHint, ReloadHint, RemoveHint;
};

const TViewerKind& JobRosterKind();
const TViewerKind& HadleyKind();

// The removal of the row whose key is Key, in one wait of Runner: Done,
// Cancelled, or Failed with the error-code suffix as its Text (MayHaveRun
// when the request went out and got no reply).
castra::client::TFlowOutcome RemoveRow(castra::ui::TRequestRunner& Runner, const TViewerKind& Kind,
                                       const castra::client::TServerLink& Link, const std::string& Key);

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
  void UpdateRemoveButton();
  // Asks for and removes each selected row in turn, until the last, a No
  // to all, or a removal that did not succeed (reported).
  void RemoveRows();
  // What a removal says that found the row Name gone.
  castra::ui::TFlowReport GoneReport(const QString& Name) const;
  void Log(const std::string& Text) const;

  const TViewerKind& FKind;
  castra::ui::TReportList* FList;
  QCheckBox* FActiveOnly = nullptr;
  QAction* FExit;
  QAction* FReload;
  QAction* FRemove;
  QLabel* FStatus;
  castra::client::TServerLink FLink;
  // The removals: the list is read again after each, unless the user
  // stopped a wait of it.
  castra::ui::TOperations FOperations;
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
