// Cadwin's main window: the user search panel, the list of the users the
// server found, and the four operations on them (add, modify, delete,
// force-unlock). One user is edited at a time in the record editor
// (TUserForm); the record stays locked by the operator from before the
// editor opens until every path out of the change has unlocked it.
//
// Keys: F5 searches, Enter modifies the selected user, Ctrl+N adds, Del
// deletes, Ctrl+A selects every row.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "Clients/Cadwin/UserForm.h"
#include "Clients/common/ToolStartup.h"
#include "kovel/Lines.h"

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
}

namespace cadwin {

inline constexpr const char* Title = "Cadwin";
inline constexpr const char* Module = "Cadwin";

// The list's columns.
enum TColumn {
  ColNo, ColUserID, ColKanjiName, ColName, ColKanaName, ColDepartment, ColSection, ColAllowLogin,
  ColLoginName, ColLastLogin, ColExpiration, ColEffectiveFrom, ColUID, ColLastUpdate, ColWebProxy,
  ColumnCount
};

// The user groups are read with this limit, above any group count a
// server holds in practice; a reply that is still cut refuses the change.
inline constexpr int UserGroupListLimit = 100000;

class TMainForm : public QMainWindow, public TUserFormHost {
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

  // The editor's host.
  const std::string& ServerHost() const override { return FStartup.Host; }
  int ServerPort() const override { return FStartup.Port; }
  void ListAllDepartment(QStringList& Out) override;
  void ListAllSection(QStringList& Out) override;
  void ListAllWebProxyAppServer(QStringList& Out) override;
  void ListAllGroup(QStringList& Out) override;
  bool ListUserGroups(QStringList& Out, const std::string& UID) override;
  bool RunRequest(QWidget* Window, const std::function<void()>& Work) override;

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
  void CriterionClick(QCheckBox* Box, QWidget* Control, void (TMainForm::*Refill)(QStringList&));
  void AllUserClick();
  void ListView1SelectItem();
  // Shows Text in the status bar while Operation runs, clears it, then
  // refreshes the list (whatever happened).
  void RunOperation(const QString& Text, const std::function<void()>& Operation);
  // A master list: clears Out, asks, fills Out (KeepEmpty: every text).
  // False when the request failed (logged and shown) or was cut.
  bool MasterList(QStringList& Out, const char* Command, const std::string& Operation,
                  const std::string& FailedText, const std::string& Place, bool KeepEmpty,
                  const std::vector<std::pair<std::string, std::string>>& Elements = {},
                  const std::vector<std::string>& Attrs = {});
  bool Send(kovel::Lines& Request, kovel::Lines& Reply, std::string& ErrorText);
  std::vector<TRowKey> SelectedRows() const;
  void SelectRows(const std::function<bool(QTreeWidgetItem*)>& Which, bool DeselectOthers);
  void Log(const std::string& Text) const;
  QString Suffix(const std::string& Place, const std::string& Code) const;
  // The release of a lock taken by the flows.
  bool Unlock(const std::string& UID);

  castra::client::TToolStartup FStartup;
  QLabel* FStatus;
  QMenu* FPopup;
  QString FRememberedName, FRememberedKanjiName;
  bool FBulkSelection = false;
  bool FAllSelected = false, FNoneSelected = true;
};

}  // namespace cadwin
