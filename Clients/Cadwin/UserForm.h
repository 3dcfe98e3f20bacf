// The user record editor: one user document filled in for a new user or
// changed for an existing one, on six tabs (basic data, further data,
// validity, groups, application permissions, history). The main form
// prepares it, shows it and hands its content to the flows; the editor
// itself asks the server only through its source (the master lists, the
// login-name check, the post-code search), on a runner of its own.
//
// Enter is OK, Esc Cancel; the tab order follows the fields as they read.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Clients/Cadwin/UserFlows.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace castra::ui {
class TRequestRunner;
}

namespace cadwin {

class TAddressListForm;

// Logs each notice's line and shows its box on Window.
void ShowNotices(QWidget* Window, const std::vector<TNotice>& Notices);

class TUserForm : public QDialog {
  Q_OBJECT

 public:
  enum class TEditMode { Add, Modify };

  TUserForm(TUserSource& Source, QWidget* Parent = nullptr);

  // A new user: every field to its new-user value, a fresh UID, the
  // masters read again; caption "新規ユーザー情報", mode add. False when
  // the operator cancelled the reading of the masters, or when no thread
  // could be made for it (said in the failure box).
  bool PrepareForNewUser();
  // The fields from a GetUser reply's User element (missing elements are
  // made empty), the combo boxes from Masters and the registered groups
  // from Groups. Raises EUserRecordError for a date or number that does
  // not read.
  void LoadFromUserDocument(pugi::xml_node User, const TUserMasters& Masters, const QStringList& Groups);
  // The fields into User (modify). The stored EncryptedPassword is left
  // alone: the save flow sets it when the override box is checked.
  void WriteBackToUserDocument(pugi::xml_node User);
  // The Document block of CreateUser, as Doc's root, with the typed user
  // ID and an empty EncryptedPassword (the add flow fills both in).
  void BuildNewUserDocument(pugi::xml_document& Doc);
  QStringList RegisteredGroups() const;

  void SetEditMode(TEditMode Mode) { FEditMode = Mode; }

  // The checks of OK; the dialog closes with OK when all pass.
  void Button1Click();
  // Handlers of the tabs (public: the tests press them).
  void RegisterGroupBtnClick();
  void RegisterNewGroupBtnClick();
  void RejectGroupBtnClick();
  void AppFlagCheckListBoxClick();
  void AddAppFlagBtnClick();
  void DelAppFlagBtnClick();
  void SearchZIPBtnClick();
  void SearchAddressBtnClick();

  // Flag list state: names in order and whether each is checked.
  QStringList FlagNames() const;
  bool FlagChecked(const QString& Name) const;

  // How the address list is shown (tests put their own in place).
  std::function<int(TAddressListForm&)> ShowAddressList;

  QTabWidget* PageControl1;
  QLineEdit *UIDEdit, *ReferenceIDEdit, *UserIDEdit, *NameEdit, *KanjiNameEdit, *KanaNameEdit,
      *LoginNameEdit, *PlainPasswordEdit, *PlainPasswordEdit2;
  QCheckBox *AutoUserIDGetChk, *OverridePasswordChk;
  QLineEdit *ZIPCodeEdit, *AddressEdit, *TelEdit, *Tel2Edit, *EMailEdit, *MailCommandReplyEdit,
      *InstitutionEdit, *JobDescriptionEdit, *PartitionEdit;
  QPushButton *SearchZIPBtn, *SearchAddressBtn;
  QComboBox *DepartmentCbx, *SectionCbx, *WebProxySvrCbx;
  QCheckBox *EffectiveFromChk, *ExpirationDateChk, *MaxConcurrentSessionChk;
  QDateEdit *EffectiveFromDatePick, *ExpirationDateDatePick;
  QSpinBox* MaxConcurrentSessionSpin;
  QListWidget *CurrentAllGroupList, *RegisterGroupList;
  QLineEdit* NewGroupNameEdit;
  QPushButton *RegisterGroupBtn, *RegisterNewGroupBtn, *RejectGroupBtn;
  QListWidget* AppFlagCheckListBox;
  QPlainTextEdit* AppFlagMemo;
  QPushButton *AddAppFlagBtn, *DelAppFlagBtn;
  QLineEdit *LastLoginTimeStampEdit, *LastLogoutTimeStampEdit;
  QListWidget* HistoryListBox;
  QPushButton *Button1, *Button2;
  TAddressListForm* AddressListForm;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void BuildBasicTab();
  void BuildMoreTab();
  void BuildValidityTab();
  void BuildGroupTab();
  void BuildFlagTab();
  void BuildHistoryTab();
  void ApplyFieldRules();
  void RefillCombo(QComboBox* Box, const QStringList& Items, const QString& Text);
  void FillGroups(const QStringList& All, const QStringList& Registered);
  castra::ui::TRequestRunner& Runner();
  void ResetPermissionFlags();
  void LoadPermissionFlags(pugi::xml_node Permission);
  void AddFlag(const QString& Name, bool Checked);
  bool HasFlag(const QString& Name) const;
  bool IsRegistered(const QString& Group) const;
  // The post-code search and its result list.
  void ShowSearchResult(const std::string& Code5, const std::string& Code7, const std::string& Address);
  void InputError(const QString& Text);
  // A text field holding characters CP932 cannot hold: the box naming it,
  // its tab shown and the field focused; true then.
  bool RefuseUnsavableText();
  // The Account texts of the fields, as typed, in the order a new
  // document holds them.
  std::vector<std::pair<const char*, QString>> AccountTexts(const QString& UserID) const;
  // EffectiveFrom, ExpirationDate and MaxConcurrentSession under Login.
  void WriteValidity(pugi::xml_node Login) const;
  // Permission's children anew: one per flag, "Yes" or "No".
  void WritePermissions(pugi::xml_node Permission) const;

  TUserSource& FSource;
  TEditMode FEditMode = TEditMode::Add;
};

}  // namespace cadwin
