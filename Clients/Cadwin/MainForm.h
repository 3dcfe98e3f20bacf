// Cadwin's main window: the user search panel, the list of the users the
// server found, and the four operations on them (add, modify, delete,
// force-unlock). One user is edited at a time in the record editor
// (TUserForm); the record stays locked by the operator from before the
// editor opens until every path out of the change has unlocked it.
// The window asks the operator and shows the outcomes; every request goes
// through the flows (TUserFlows) on the window's one runner.
//
// Keys: F5 searches, Enter modifies the selected user, Ctrl+N adds, Del
// deletes, Ctrl+A selects every row.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clients/Cadwin/UserFlows.h"
#include "Clients/Cadwin/UserForm.h"
#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FlowReport.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTreeWidgetItem;

namespace castra::ui {
class TReportList;
class TRequestRunner;
}

namespace cadwin {

inline constexpr const char* Title = "Cadwin";

// A change refused because another session changed the user or released
// its lock meanwhile: said after the box's code.
inline constexpr const char* ConflictText =
    "編集している間に、別のセッション（同じ管理者の別の Cadwin を含みます）がこのユーザーを変更したか、"
    "ロックを解除しました。入力した内容は保存されていません。"
    "最新の内容に入力した内容を重ねて、編集画面をもう一度開きます。";
// The question before a change kept from a refused save is laid over the
// user again.
inline constexpr const char* PendingQuestion =
    "前回保存できなかった入力内容があります。最新の内容に重ねて表示しますか?";

// The list's columns.
enum TColumn {
  ColNo, ColUserID, ColKanjiName, ColName, ColKanaName, ColDepartment, ColSection, ColAllowLogin,
  ColLoginName, ColLastLogin, ColExpiration, ColEffectiveFrom, ColUID, ColLastUpdate, ColWebProxy,
  ColumnCount
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  ~TMainForm() override;

  // The start-up of the form with the program's command line; false: the
  // program ends (the box was shown).
  bool FormCreate(const std::vector<std::string>& Args);

  // The operations.
  void UpdateUserList();
  void AddUser();
  void ModifyUser();
  void RemoveUsers();
  void ForceUnlockUser();
  void ExitClick();
  void SelectAllRows();
  void DeselectAllRows();
  void SelectSameKanjiName();
  void SelectSameName();
  void UpdateButtonStates();

  // The master lists of the search panel: Out cleared and filled from the
  // server (a failure is logged and shown, Out stays empty). False when
  // the user stopped the read.
  bool ListAllDepartment(QStringList& Out);
  bool ListAllSection(QStringList& Out);
  bool ListAllWebProxyAppServer(QStringList& Out);
  bool ListAllGroup(QStringList& Out);

  // The server work of the program (the editor's source too).
  TUserFlows& Flows() { return FFlows; }

  // How the editor is shown (tests put their own in place).
  std::function<int(TUserForm&)> ShowEditor;

  const castra::client::TToolStartup& Startup() const { return FStartup; }
  QString StatusText() const;
  // True when the row shows the lock image.
  static bool RowLocked(const QTreeWidgetItem* Row);

  castra::ui::TReportList* ListView1;
  TUserForm* UserForm;
  QGroupBox* Panel1;
  QCheckBox *AllUserChk, *UserIDChk, *UIDChk, *KanjiNameChk, *LoginNameChk, *KanaChk, *UserNameChk, *GroupChk,
      *SectionChk, *DeptChk, *WebProxySvrChk;
  QLineEdit *UserIDEdit, *UIDEdit, *KanjiNameEdit, *LoginNameEdit, *KanaEdit, *UserNameEdit;
  QComboBox *GroupCbx, *SectionCbx, *DeptCbx, *WebProxySvrCbx;
  QAction *ExitAction, *SearchAction, *ModifyAction, *AddAction, *DeleteAction, *UnlockAction;
  QAction *SameKanjiNameAction, *SameNameAction, *SelectAllAction, *DeselectAllAction;

 private:
  // One selected row's keys and names.
  struct TRowKey {
    std::string UID, LastUpdate;
    QString KanjiName, Name, LoginName;
  };

  void BuildSearchPanel();
  void BuildToolBar();
  void BuildList();
  void CriterionClick(QCheckBox* Box, QWidget* Control, bool (TMainForm::*Refill)(QStringList&));
  void AllUserClick();
  void ListView1SelectItem();
  // One round of a change: lock and read (LastUpdate "" locks whatever
  // the stamp), the editor, the comment, the save. True when the save
  // stored nothing (refused, for another session's change or with the
  // server's reason): the typed change is kept (FPending) and the round
  // is to run again.
  bool ChangeUser(const std::string& UID, const std::string& LastUpdate);
  bool MasterList(QStringList& Out, TMasterList Which);
  castra::ui::TRequestRunner& Runner();
  // Shows a flow's end (castra::ui::Report): a failure as Sentence, a
  // blank and its text (and More on a line of its own; with Reason the
  // server's reason for its refusal on one more). True when the flow ran
  // to its end.
  bool Report(const TFlowOutcome& Outcome, const QString& Sentence, const QString& More = QString(),
              bool Reason = false);
  // A save that failed before anything reached the server: what was
  // typed is shown again.
  static bool StoredNothing(const TFlowOutcome& Outcome);
  std::vector<TRowKey> SelectedRows() const;
  // Asks for and removes each of Rows in turn, until the last, a No to
  // all, a failure or a Cancel; Deleted: the UIDs the server removed, or
  // found already gone (said so, and not asked for).
  void RemoveRows(const std::vector<TRowKey>& Rows, const QString& Sentence, std::vector<std::string>& Deleted);
  // The question before Row's user is deleted.
  castra::ui::TBoxText RemovalQuestion(const TRowKey& Row) const;
  // Head, then Row's names under their labels, as the question shows them.
  castra::ui::TBoxText RowText(const QString& Head, const TRowKey& Row) const;
  void SelectRows(const std::function<bool(const QTreeWidgetItem*)>& Which, bool DeselectOthers);
  void Log(const std::string& Text) const;
  QString Suffix(const std::string& Place, const std::string& Code) const;
  // The release of a lock an operation took and no flow released (the
  // operator ended the change); failure: Place, Code.
  bool Release(const std::string& UID, const std::string& Place, const std::string& Code, const QString& Sentence);

  castra::client::TToolStartup FStartup;
  TUserFlows FFlows;
  QLabel* FStatus;
  QMenu* FPopup;
  QString FRememberedName, FRememberedKanjiName;
  bool FBulkSelection = false;
  bool FAllSelected = false, FNoneSelected = true;
  // The operations: the list is searched again after each, unless the
  // user stopped a wait of it.
  castra::ui::TOperations FOperations;
  // A change the server refused because another session changed the user
  // meanwhile, kept to be laid over the user when it is opened again.
  struct TPendingChange {
    std::string UID;
    TUserEdits Edits;
    bool SetPassword = false;
    QString Password, Comment;
  };
  std::optional<TPendingChange> FPending;
};

}  // namespace cadwin
