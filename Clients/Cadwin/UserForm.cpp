/*
 * Builds a tabbed dialog that edits one user record, either a new one or one read from an XML user
 * document. PrepareForNewUser or LoadFromUserDocument fills the controls, the slots keep the group
 * and flag lists, and Button1Click decides whether the dialog may close with OK. The record goes
 * back out through BuildNewUserDocument or WriteBackToUserDocument, which read the controls again
 * and do not run the OK checks themselves. The controls are the only place the edited values live,
 * so loading and writing must agree on what an empty text or a cleared check box means. Master
 * lists, the login name check and the post code search come through FSource, run on the dialog's
 * request runner.
 */
#include "Clients/Cadwin/UserForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "Clients/Cadwin/AddressListForm.h"
#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/TypedText.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/EditableCombo.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/UserFields.h"
#include "kovel/Identifiers.h"

namespace cadwin {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// The memo's text at program start; afterwards it keeps the last text
// shown, also into the next use of the dialog.
const char* const kMemoStart = "ユーザーがログイン時に許可される\nアプリケーションを設定します。";

// The parent owns the control, so nothing here deletes it. The object name is set because a
// variable name does not exist at run time: lookups by name, as with findChild, need it.
QLineEdit* Edit(QWidget* Parent, const char* Name) {
  auto* e = new QLineEdit(Parent);
  e->setObjectName(QString::fromLatin1(Name));
  return e;
}

QCheckBox* Check(QWidget* Parent, const char* Name, const QString& Caption) {
  auto* c = new QCheckBox(Caption, Parent);
  c->setObjectName(QString::fromLatin1(Name));
  return c;
}

// Qt makes push buttons in a dialog auto-default, so Enter could press whichever of them is near
// the focus. Turning that off leaves Enter to the OK button, which the constructor marks as
// default.
QPushButton* Button(QWidget* Parent, const char* Name, const QString& Caption) {
  auto* b = new QPushButton(Caption, Parent);
  b->setObjectName(QString::fromLatin1(Name));
  b->setAutoDefault(false);
  return b;
}

// The list starts empty; RefillCombo supplies the entries once the masters are known.
QComboBox* Combo(QWidget* Parent, const char* Name) { return castra::ui::EditableCombo(Name, {}, Parent); }

// The display format concerns the screen only. The text stored in the record is made by
// XmtDateToStr in WriteValidity.
QDateEdit* DatePick(QWidget* Parent, const char* Name) {
  auto* d = new QDateEdit(Parent);
  d->setObjectName(QString::fromLatin1(Name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
  return d;
}

// Switches the input method off for the field, so keys arrive as plain characters. This is no
// validator: pasted text can still hold kanji, so code that reads the field must not count on
// Latin letters.
void LatinOnly(QLineEdit* Edit) { Edit->setAttribute(Qt::WA_InputMethodEnabled, false); }

}  // namespace

// Handles the notices in their given order, one box for each, and does nothing for an empty list.
// The log line goes out before its box opens, so it does not wait for the user's answer. Without a
// current program only the box is shown.
void ShowNotices(QWidget* Window, const std::vector<TNotice>& Notices) {
  for (const TNotice& n : Notices) {
    if (auto* program = castra::ui::TClientProgram::Current()) program->Log(n.LogLine);
    Dialogs().MessageBox(Window, TBoxKind::Error, n.Box);
  }
}

// All tabs must be built before ApplyFieldRules runs, because it touches controls of the first and
// the third tab. The builders connect check boxes to it earlier, but no box is toggled while the
// tabs are being built, so it does not run on a half-built form.
TUserForm::TUserForm(TUserSource& Source, QWidget* Parent)
    : QDialog(Parent), FSource(Source) {
  setObjectName(QStringLiteral("UserForm"));
  setWindowTitle(QStringLiteral("ユーザー情報"));
  resize(620, 520);
  // ShowSearchResult opens the address list only through this callable, so replacing it changes
  // how the list is run. A replacement must return QDialog::Accepted for the choice to be taken
  // over.
  ShowAddressList = [](TAddressListForm& Form) { return Form.exec(); };
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1);
  BuildBasicTab();
  BuildMoreTab();
  BuildValidityTab();
  BuildGroupTab();
  BuildFlagTab();
  BuildHistoryTab();
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("* は必須入力項目"), this));
  row->addStretch();
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(QString::fromUtf8(castra::ui::CancelButtonText), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setAutoDefault(false);
  row->addWidget(Button1);
  row->addWidget(Button2);
  layout->addLayout(row);
  connect(Button1, &QPushButton::clicked, this, &TUserForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // One list dialog serves every search; UpdateListView gives it new contents each time. As a
  // child of this form it is deleted along with it.
  AddressListForm = new TAddressListForm(this);
  ApplyFieldRules();
}

void TUserForm::BuildBasicTab() {
  // The page has no parent yet. addTab at the end hands it to the tab widget, and the controls,
  // created as children of the page, go with it. The other tab builders work the same way.
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  UIDEdit = Edit(page, "UIDEdit");
  UIDEdit->setStyleSheet(QStringLiteral("QLineEdit { background: silver; }"));
  ReferenceIDEdit = Edit(page, "ReferenceIDEdit");
  ReferenceIDEdit->setStyleSheet(QStringLiteral("QLineEdit { background: silver; }"));
  UserIDEdit = Edit(page, "UserIDEdit");
  AutoUserIDGetChk = Check(page, "AutoUserIDGetChk", QStringLiteral("自動でIDを設定する"));
  NameEdit = Edit(page, "NameEdit");
  LatinOnly(NameEdit);
  KanjiNameEdit = Edit(page, "KanjiNameEdit");
  KanaNameEdit = Edit(page, "KanaNameEdit");
  LoginNameEdit = Edit(page, "LoginNameEdit");
  OverridePasswordChk =
      Check(page, "OverridePasswordChk", QStringLiteral("新規または、既存のパスワードを上書きする"));
  PlainPasswordEdit = Edit(page, "PlainPasswordEdit");
  PlainPasswordEdit2 = Edit(page, "PlainPasswordEdit2");
  for (QLineEdit* p : {PlainPasswordEdit, PlainPasswordEdit2}) {
    p->setEchoMode(QLineEdit::Password);
    p->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
    LatinOnly(p);
  }
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(UserIDEdit);
  idRow->addWidget(AutoUserIDGetChk);
  form->addRow(QStringLiteral("*UID"), UIDEdit);
  form->addRow(QStringLiteral("参照コード"), ReferenceIDEdit);
  form->addRow(QStringLiteral("*ユーザーID"), idRow);
  form->addRow(QStringLiteral("Name (アルファベット)"), NameEdit);
  form->addRow(QStringLiteral("名前 (漢字)"), KanjiNameEdit);
  form->addRow(QStringLiteral("名前 (カナ)"), KanaNameEdit);
  form->addRow(QStringLiteral("*ログイン名(LoginName)"), LoginNameEdit);
  form->addRow(QString(), OverridePasswordChk);
  form->addRow(QStringLiteral("ログインパスワード"), PlainPasswordEdit);
  form->addRow(QStringLiteral("ログインパスワード（再入力)"), PlainPasswordEdit2);
  PageControl1->addTab(page, QStringLiteral("基本情報"));
  // Both boxes decide whether other fields can be edited, so each toggle applies the whole rule
  // set again. The slot takes no argument and reads the boxes itself.
  connect(AutoUserIDGetChk, &QCheckBox::toggled, this, &TUserForm::ApplyFieldRules);
  connect(OverridePasswordChk, &QCheckBox::toggled, this, &TUserForm::ApplyFieldRules);
}

void TUserForm::BuildMoreTab() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  ZIPCodeEdit = Edit(page, "ZIPCodeEdit");
  LatinOnly(ZIPCodeEdit);
  SearchZIPBtn = Button(page, "SearchZIPBtn", QStringLiteral("検索"));
  AddressEdit = Edit(page, "AddressEdit");
  SearchAddressBtn = Button(page, "SearchAddressBtn", QStringLiteral("検索"));
  TelEdit = Edit(page, "TelEdit");
  Tel2Edit = Edit(page, "Tel2Edit");
  LatinOnly(TelEdit);
  LatinOnly(Tel2Edit);
  EMailEdit = Edit(page, "EMailEdit");
  MailCommandReplyEdit = Edit(page, "MailCommandReplyEdit");
  InstitutionEdit = Edit(page, "InstitutionEdit");
  JobDescriptionEdit = Edit(page, "JobDescriptionEdit");
  DepartmentCbx = Combo(page, "DepartmentCbx");
  SectionCbx = Combo(page, "SectionCbx");
  WebProxySvrCbx = Combo(page, "WebProxySvrCbx");
  PartitionEdit = Edit(page, "PartitionEdit");
  auto* zipRow = new QHBoxLayout;
  zipRow->addWidget(ZIPCodeEdit);
  zipRow->addWidget(SearchZIPBtn);
  auto* addressRow = new QHBoxLayout;
  addressRow->addWidget(AddressEdit);
  addressRow->addWidget(SearchAddressBtn);
  form->addRow(QStringLiteral("郵便番号"), zipRow);
  form->addRow(QStringLiteral("住所"), addressRow);
  form->addRow(QStringLiteral("電話番号１"), TelEdit);
  form->addRow(QStringLiteral("電話番号２"), Tel2Edit);
  form->addRow(QStringLiteral("E-Mail"), EMailEdit);
  form->addRow(QStringLiteral("メールコマンド応答先"), MailCommandReplyEdit);
  form->addRow(QStringLiteral("施設名"), InstitutionEdit);
  form->addRow(QStringLiteral("役職・担当等"), JobDescriptionEdit);
  form->addRow(QStringLiteral("所属部署"), DepartmentCbx);
  form->addRow(QStringLiteral("所属セクション"), SectionCbx);
  form->addRow(QStringLiteral("Webコマンド用サーバー"), WebProxySvrCbx);
  form->addRow(QStringLiteral("パーティション"), PartitionEdit);
  PageControl1->addTab(page, QStringLiteral("付加情報"));
  // The two searches share ShowSearchResult, and a chosen result overwrites both the post code and
  // the address, whichever button started it.
  connect(SearchZIPBtn, &QPushButton::clicked, this, &TUserForm::SearchZIPBtnClick);
  connect(SearchAddressBtn, &QPushButton::clicked, this, &TUserForm::SearchAddressBtnClick);
}

void TUserForm::BuildValidityTab() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  EffectiveFromChk = Check(page, "EffectiveFromChk", QStringLiteral("使用開始日付を設定する"));
  EffectiveFromDatePick = DatePick(page, "EffectiveFromDatePick");
  ExpirationDateChk = Check(page, "ExpirationDateChk", QStringLiteral("使用終了日付を設定する"));
  ExpirationDateDatePick = DatePick(page, "ExpirationDateDatePick");
  MaxConcurrentSessionChk =
      Check(page, "MaxConcurrentSessionChk", QStringLiteral("同時にログイン可能なセッション数を設定する"));
  MaxConcurrentSessionSpin = new QSpinBox(page);
  MaxConcurrentSessionSpin->setObjectName(QStringLiteral("MaxConcurrentSessionSpin"));
  // A spin box covers 0 to 99 unless told otherwise and clamps what it is given: a record holding
  // 150 would show 99 and be written back as 99. The full int range lets a loaded number through
  // unchanged.
  MaxConcurrentSessionSpin->setRange(INT_MIN, INT_MAX);
  grid->addWidget(new QLabel(QStringLiteral("使用開始日付"), page), 0, 0);
  grid->addWidget(EffectiveFromChk, 0, 1);
  grid->addWidget(EffectiveFromDatePick, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("使用終了日付"), page), 1, 0);
  grid->addWidget(ExpirationDateChk, 1, 1);
  grid->addWidget(ExpirationDateDatePick, 1, 2);
  grid->addWidget(MaxConcurrentSessionChk, 2, 0, 1, 2);
  grid->addWidget(MaxConcurrentSessionSpin, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("０ を設定すると同時ログインは不可"), page), 3, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("１ を設定すると同時ログインは１(合計 ２)セッションまで可能"), page), 4,
                  0, 1, 3);
  grid->setRowStretch(5, 1);
  PageControl1->addTab(page, QStringLiteral("有効期間"));
  for (QCheckBox* c : {EffectiveFromChk, ExpirationDateChk, MaxConcurrentSessionChk}) {
    connect(c, &QCheckBox::toggled, this, &TUserForm::ApplyFieldRules);
  }
}

void TUserForm::BuildGroupTab() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  CurrentAllGroupList = new QListWidget(page);
  CurrentAllGroupList->setObjectName(QStringLiteral("CurrentAllGroupList"));
  CurrentAllGroupList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  RegisterGroupBtn = Button(page, "RegisterGroupBtn", QStringLiteral(">"));
  NewGroupNameEdit = Edit(page, "NewGroupNameEdit");
  RegisterNewGroupBtn = Button(page, "RegisterNewGroupBtn", QStringLiteral(">"));
  RegisterGroupList = new QListWidget(page);
  RegisterGroupList->setObjectName(QStringLiteral("RegisterGroupList"));
  RegisterGroupList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  RejectGroupBtn = Button(page, "RejectGroupBtn", QStringLiteral("グループから外す"));
  grid->addWidget(new QLabel(QStringLiteral("現在の全てのグループ一覧"), page), 0, 0);
  grid->addWidget(CurrentAllGroupList, 1, 0);
  grid->addWidget(RegisterGroupBtn, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("上記以外の新規グループの場合"), page), 2, 0);
  grid->addWidget(NewGroupNameEdit, 3, 0);
  grid->addWidget(RegisterNewGroupBtn, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("このユーザーが属しているグループ"), page), 0, 2);
  grid->addWidget(RegisterGroupList, 1, 2, 3, 1);
  grid->addWidget(RejectGroupBtn, 4, 2);
  PageControl1->addTab(page, QStringLiteral("グループ"));
  // The button can be pressed only while something is selected. FillGroups sets the state at the
  // start, and this handler follows each change after that.
  connect(CurrentAllGroupList, &QListWidget::itemSelectionChanged, this,
          [this] { RegisterGroupBtn->setEnabled(!CurrentAllGroupList->selectedItems().isEmpty()); });
  // A double click runs the same slot as the button, which works on the whole selection and not
  // just on the clicked entry.
  connect(CurrentAllGroupList, &QListWidget::itemDoubleClicked, this, &TUserForm::RegisterGroupBtnClick);
  connect(RegisterGroupBtn, &QPushButton::clicked, this, &TUserForm::RegisterGroupBtnClick);
  // Any change of the text enables the button, even one that empties the field.
  // RegisterNewGroupBtnClick therefore has to handle an empty name itself.
  connect(NewGroupNameEdit, &QLineEdit::textChanged, this, [this] { RegisterNewGroupBtn->setEnabled(true); });
  connect(RegisterNewGroupBtn, &QPushButton::clicked, this, &TUserForm::RegisterNewGroupBtnClick);
  connect(RegisterGroupList, &QListWidget::itemSelectionChanged, this,
          [this] { RejectGroupBtn->setEnabled(!RegisterGroupList->selectedItems().isEmpty()); });
  connect(RejectGroupBtn, &QPushButton::clicked, this, &TUserForm::RejectGroupBtnClick);
}

void TUserForm::BuildFlagTab() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  AppFlagCheckListBox = new QListWidget(page);
  AppFlagCheckListBox->setObjectName(QStringLiteral("AppFlagCheckListBox"));
  AppFlagMemo = new QPlainTextEdit(page);
  AppFlagMemo->setObjectName(QStringLiteral("AppFlagMemo"));
  AppFlagMemo->setReadOnly(true);
  AppFlagMemo->setPlainText(QString::fromUtf8(kMemoStart));
  AddAppFlagBtn = Button(page, "AddAppFlagBtn", QStringLiteral("アプリケーション登録"));
  DelAppFlagBtn = Button(page, "DelAppFlagBtn", QStringLiteral("削除"));
  grid->addWidget(new QLabel(QStringLiteral("このユーザーに設定されたフラグ"), page), 0, 0);
  grid->addWidget(AppFlagCheckListBox, 1, 0, 1, 2);
  grid->addWidget(AddAppFlagBtn, 2, 0);
  grid->addWidget(DelAppFlagBtn, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("説明"), page), 0, 2);
  grid->addWidget(AppFlagMemo, 1, 2);
  PageControl1->addTab(page, QStringLiteral("アプリケーション許可"));
  // The memo follows the entry the user chooses. Focus alone makes the
  // first entry current without choosing it, and must leave the start
  // text in place.
  connect(AppFlagCheckListBox, &QListWidget::itemSelectionChanged, this, &TUserForm::AppFlagCheckListBoxClick);
  connect(AddAppFlagBtn, &QPushButton::clicked, this, &TUserForm::AddAppFlagBtnClick);
  connect(DelAppFlagBtn, &QPushButton::clicked, this, &TUserForm::DelAppFlagBtnClick);
}

void TUserForm::BuildHistoryTab() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  LastLoginTimeStampEdit = Edit(page, "LastLoginTimeStampEdit");
  LastLoginTimeStampEdit->setReadOnly(true);
  LastLogoutTimeStampEdit = Edit(page, "LastLogoutTimeStampEdit");
  LastLogoutTimeStampEdit->setReadOnly(true);
  HistoryListBox = new QListWidget(page);
  HistoryListBox->setObjectName(QStringLiteral("HistoryListBox"));
  form->addRow(QStringLiteral("最終ログイン日付"), LastLoginTimeStampEdit);
  form->addRow(QStringLiteral("最終ログアウト日付"), LastLogoutTimeStampEdit);
  form->addRow(QStringLiteral("更新履歴"), HistoryListBox);
  PageControl1->addTab(page, QStringLiteral("履歴"));
}

// The dialog object can be used for several records, so every show starts on the first tab again
// instead of the one last used.
void TUserForm::showEvent(QShowEvent* Event) {
  PageControl1->setCurrentIndex(0);
  QDialog::showEvent(Event);
}

// Sets each dependent field from its check box alone, so it can be called at any time and in any
// order. Disabling a field does not clear it: the text stays and returns when the box is ticked
// again. Code that reads such a field must therefore look at the box and not trust the text.
void TUserForm::ApplyFieldRules() {
  UserIDEdit->setEnabled(!AutoUserIDGetChk->isChecked());
  PlainPasswordEdit->setEnabled(OverridePasswordChk->isChecked());
  PlainPasswordEdit2->setEnabled(OverridePasswordChk->isChecked());
  EffectiveFromDatePick->setEnabled(EffectiveFromChk->isChecked());
  ExpirationDateDatePick->setEnabled(ExpirationDateChk->isChecked());
  MaxConcurrentSessionSpin->setEnabled(MaxConcurrentSessionChk->isChecked());
}

// The calls into FSource in this dialog take this runner, which is looked up for the form at each
// use and not kept in a member.
castra::ui::TRequestRunner& TUserForm::Runner() { return castra::ui::TRequestRunner::Of(this); }

// Replaces the entries and then puts Text into the edit part, whether or not it is one of the
// entries. A department that was dropped from the master list thus still shows for a user who has
// it, and is written back unchanged.
void TUserForm::RefillCombo(QComboBox* Box, const QStringList& Items, const QString& Text) {
  Box->clear();
  Box->addItems(Items);
  // Filling an empty combo box makes Qt select its first entry. Without this reset, a record with
  // no value would still have that entry as its current index.
  Box->setCurrentIndex(-1);
  Box->setCurrentText(Text);
}

// ---- permission flags ----

void TUserForm::AddFlag(const QString& Name, bool Checked) {
  // Constructing the item with the list as parent appends it, so the order of the calls is the
  // order of the rows. The list owns the item.
  auto* item = new QListWidgetItem(Name, AppFlagCheckListBox);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  // The check state must be set even for an unticked flag: an item without one shows no check box
  // at all.
  item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
}

// Ignores case, so two flags differing only in case count as one when a name is added or loaded.
bool TUserForm::HasFlag(const QString& Name) const {
  for (int i = 0; i < AppFlagCheckListBox->count(); ++i) {
    if (AppFlagCheckListBox->item(i)->text().compare(Name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QStringList TUserForm::FlagNames() const {
  QStringList out;
  for (int i = 0; i < AppFlagCheckListBox->count(); ++i) out << AppFlagCheckListBox->item(i)->text();
  return out;
}

// Compares the name exactly, unlike HasFlag. A name that is not in the list gives false, the same
// as an unticked flag.
bool TUserForm::FlagChecked(const QString& Name) const {
  for (int i = 0; i < AppFlagCheckListBox->count(); ++i) {
    if (AppFlagCheckListBox->item(i)->text() == Name) return AppFlagCheckListBox->item(i)->checkState() == Qt::Checked;
  }
  return false;
}

// Drops every flag, added ones included, and lists the built-in ones in table order with their
// defaults for a new user. Since the list is emptied first, BuiltInFlag(i) then stands at row i.
void TUserForm::ResetPermissionFlags() {
  AppFlagCheckListBox->clear();
  for (int i = 0; i < BuiltInFlagCount; ++i) {
    AddFlag(QString::fromLatin1(BuiltInFlag(i).Name), BuiltInFlag(i).NewUserDefault);
  }
}

// Works on top of the list left by ResetPermissionFlags. The first pass adds elements not yet
// listed, and the second sets every box from the document, so the new-user defaults do not
// survive. For example, an element MyTool holding Yes is first appended unticked and then ticked,
// while a built-in flag with no element ends up unticked.
void TUserForm::LoadPermissionFlags(pugi::xml_node Permission) {
  for (pugi::xml_node c : Permission.children()) {
    // The children of an XML node may also be text or comments; only elements name a flag.
    if (c.type() != pugi::node_element) continue;
    const QString name = QString::fromUtf8(c.name());
    if (!HasFlag(name)) AddFlag(name, false);
  }
  for (int i = 0; i < AppFlagCheckListBox->count(); ++i) {
    QListWidgetItem* item = AppFlagCheckListBox->item(i);
    // Only the exact text Yes ticks the box: a missing element, an empty one or a lowercase yes
    // all give unticked. The text is wrapped in std::string because comparing the raw pointer with
    // a literal would compare addresses.
    const bool yes = IsFlagName(item->text()) &&
                     std::string(Permission.child(item->text().toUtf8().constData()).text().get()) == "Yes";
    item->setCheckState(yes ? Qt::Checked : Qt::Unchecked);
  }
}

void TUserForm::AppFlagCheckListBoxClick() {
  const int row = AppFlagCheckListBox->currentRow();
  // The current entry and the selected entry are different things in Qt, and this handler also
  // runs when a selection is cleared. The memo then keeps its last text.
  if (row < 0 || !AppFlagCheckListBox->currentItem()->isSelected()) return;
  // The description is chosen by row number, not by name: rows from BuiltInFlagCount on get the
  // common text for user-defined flags. This is why built-in flags have to be listed first.
  const QString text = row < BuiltInFlagCount ? QString::fromUtf8(BuiltInFlag(row).Description) : UserDefinedFlagText();
  AppFlagMemo->setPlainText(QString(text));
}

// Asks for a name and appends it as an unticked flag. The name must pass three tests: usable as an
// element name, expressible in CP932, and not yet listed. After a failed test the input box does
// not reopen, and the user has to press the button again. The user document is untouched until
// WritePermissions runs.
void TUserForm::AddAppFlagBtnClick() {
  QString name;
  if (!Dialogs().InputBox(this, QStringLiteral("新規アプリケーション登録"),
                          QStringLiteral("アプリケーションフラグ名(XMLタグ名)を指定して下さい"), name))
    return;
  if (!IsFlagName(name)) {
    // Flags travel as element names of the user document.
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("アプリケーションフラグ名には XML タグ名として使える名前を指定して下さい"
                                        "（先頭は英字・かな・漢字などの文字か _、2文字目からはそれに加えて数字、"
                                        "- と . も使えます。空白やその他の記号は使えません）: ") +
                             name);
    return;
  }
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("アプリケーションフラグ名"), name)) return;
  if (HasFlag(name)) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("アプリケーションフラグ名が重複しています"));
    return;
  }
  AddFlag(name, false);
}

void TUserForm::DelAppFlagBtnClick() {
  QListWidgetItem* item = AppFlagCheckListBox->currentItem();
  // An entry can be current merely because the list got the focus. Asking for the selection as
  // well prevents deleting a flag the user never picked.
  if (item == nullptr || !item->isSelected()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("削除するアプリケーションフラグを選択して下さい"));
    return;
  }
  if (Dialogs().MessageBox(this, TBoxKind::WarningConfirm,
                           QStringLiteral("アプリケーションフラグ") + item->text() + QStringLiteral(" を削除します")) !=
      TAnswer::Ok)
    return;
  // Deleting a list item also takes it out of its list widget. The flag's element disappears from
  // the document at the next WritePermissions, which rebuilds the section from the list.
  delete item;
}

// ---- groups ----

bool TUserForm::IsRegistered(const QString& Group) const {
  for (int i = 0; i < RegisterGroupList->count(); ++i) {
    if (RegisterGroupList->item(i)->text().compare(Group, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void TUserForm::RegisterGroupBtnClick() {
  // Copies the selected groups and leaves them in the list of all groups. The test runs against
  // the growing target list, so of two selected names that differ only in case just the first is
  // added.
  for (int i = 0; i < CurrentAllGroupList->count(); ++i) {
    QListWidgetItem* item = CurrentAllGroupList->item(i);
    if (item->isSelected() && !IsRegistered(item->text())) RegisterGroupList->addItem(item->text());
  }
}

void TUserForm::RegisterNewGroupBtnClick() {
  // The name goes through DocumentText first, so the checks, the duplicate test and the added
  // entry all see the same text, which may differ from what was typed.
  const QString name = QString::fromStdString(castra::client::DocumentText(NewGroupNameEdit->text().toStdString()));
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("新規グループ"), name) ||
      castra::ui::RefuseLongUserText(this, QStringLiteral("新規グループ"), name)) {
    // A refused name stays in the field with the focus on it, ready to be corrected.
    NewGroupNameEdit->setFocus();
    return;
  }
  // An empty name or one already registered is passed over without a message.
  if (!name.isEmpty() && !IsRegistered(name)) RegisterGroupList->addItem(name);
}

void TUserForm::RejectGroupBtnClick() {
  // selectedItems returns a list of its own, so deleting items, which removes them from the widget
  // and the selection, does not disturb the loop.
  for (QListWidgetItem* item : RegisterGroupList->selectedItems()) delete item;
  RejectGroupBtn->setEnabled(!RegisterGroupList->selectedItems().isEmpty());
}

// The groups are not part of the XML written by BuildNewUserDocument or WriteBackToUserDocument;
// this list is how they leave the dialog.
QStringList TUserForm::RegisteredGroups() const {
  QStringList out;
  for (int i = 0; i < RegisterGroupList->count(); ++i) out << RegisterGroupList->item(i)->text();
  return out;
}

// ---- the record ----

void TUserForm::FillGroups(const QStringList& All, const QStringList& Registered) {
  CurrentAllGroupList->clear();
  CurrentAllGroupList->addItems(All);
  RegisterGroupList->clear();
  RegisterGroupList->addItems(Registered);
  NewGroupNameEdit->clear();
  // The buttons are disabled after the lists and the field are cleared, not before. Clearing a
  // field that held text sends textChanged, and its handler would enable RegisterNewGroupBtn
  // again.
  RegisterGroupBtn->setEnabled(false);
  RegisterNewGroupBtn->setEnabled(false);
  RejectGroupBtn->setEnabled(false);
}

// Reads the masters and sets the form up for a new user. On false nothing in the form has been
// changed, because both early returns come before the first control is touched. The caller should
// then not open the dialog.
bool TUserForm::PrepareForNewUser() {
  const TFlowResult<TUserMasters> masters = FSource.ReadMasters(Runner());
  // The notices are shown before the result is judged, so whatever the read collected is reported
  // even if it was cancelled afterwards.
  ShowNotices(this, masters.Value.Notices);
  if (masters.Cancelled()) return false;
  // No thread for the read: nothing was read, and an editor of empty
  // lists would pass for one of a server that holds none.
  if (masters.NotStarted) {
    castra::ui::Report(this, masters, {QStringLiteral("マスタ取得中にエラーが発生しました。")});
    return false;
  }
  // Each new user gets a fresh UID here, and BuildNewUserDocument writes it out.
  // WriteBackToUserDocument leaves the UID alone, so an existing user keeps the one in the
  // document.
  UIDEdit->setText(QString::fromStdString(kovel::XmtNewUIDStr("USER")));
  ReferenceIDEdit->clear();
  AutoUserIDGetChk->setChecked(false);
  for (QLineEdit* e : {UserIDEdit, NameEdit, KanjiNameEdit, KanaNameEdit, LoginNameEdit}) e->clear();
  // A new user starts with the box ticked, which makes Button1Click insist on a password.
  // LoadFromUserDocument clears it, so an existing user can be saved without typing one.
  OverridePasswordChk->setChecked(true);
  PlainPasswordEdit->clear();
  PlainPasswordEdit2->clear();
  for (QLineEdit* e : {ZIPCodeEdit, AddressEdit, TelEdit, Tel2Edit, EMailEdit, MailCommandReplyEdit, InstitutionEdit,
                       JobDescriptionEdit}) {
    e->clear();
  }
  RefillCombo(DepartmentCbx, masters.Value.Departments, QString());
  RefillCombo(SectionCbx, masters.Value.Sections, QString());
  RefillCombo(WebProxySvrCbx, masters.Value.WebProxyAppServers, QString());
  PartitionEdit->clear();
  EffectiveFromChk->setChecked(false);
  // The date is set although the box is off, so that ticking the box starts from today and not
  // from the date of the record shown before.
  EffectiveFromDatePick->setDate(QDate::currentDate());
  ExpirationDateChk->setChecked(false);
  ExpirationDateDatePick->setDate(QDate::currentDate());
  MaxConcurrentSessionChk->setChecked(false);
  FillGroups(masters.Value.Groups, {});
  ResetPermissionFlags();
  LastLoginTimeStampEdit->clear();
  LastLogoutTimeStampEdit->clear();
  HistoryListBox->clear();
  // Needed in spite of the connected check boxes: setChecked sends toggled only when the state
  // really changes, so a box that already had the right state would not refresh its fields.
  ApplyFieldRules();
  setWindowTitle(QStringLiteral("新規ユーザー情報"));
  // The mode steers Button1Click: only Add asks the server whether the login name is taken.
  FEditMode = TEditMode::Add;
  return true;
}

// Fills every tab from the document. Masters supplies the choices and Groups the user's
// memberships, which do not come from the XML. Neither the edit mode nor the window title is set
// here. A field added to the record needs a line here and one on the writing side, or it is lost
// on one of the two ways.
void TUserForm::LoadFromUserDocument(pugi::xml_node User, const TUserMasters& Masters, const QStringList& Groups) {
  // Adds any missing section to the caller's document, since a pugi node is a handle and not a
  // copy. WriteBackToUserDocument later looks these sections up without creating them, so it
  // depends on this having run on the same document.
  pugi::xml_node account = User.child("Account") ? User.child("Account") : User.append_child("Account");
  pugi::xml_node permission = User.child("Permission") ? User.child("Permission") : User.append_child("Permission");
  pugi::xml_node login = User.child("Login") ? User.child("Login") : User.append_child("Login");
  pugi::xml_node history = User.child("History") ? User.child("History") : User.append_child("History");

  UIDEdit->setText(ChildText(account, "UID"));
  ReferenceIDEdit->setText(ChildText(account, "ReferenceID"));
  AutoUserIDGetChk->setChecked(false);
  UserIDEdit->setText(ChildText(account, "UserID"));
  NameEdit->setText(ChildText(account, "Name"));
  KanjiNameEdit->setText(ChildText(account, "KanjiName"));
  KanaNameEdit->setText(ChildText(account, "KanaName"));
  ZIPCodeEdit->setText(ChildText(account, "ZIPCode"));
  AddressEdit->setText(ChildText(account, "Address"));
  TelEdit->setText(ChildText(account, "Tel"));
  Tel2Edit->setText(ChildText(account, "Tel2"));
  EMailEdit->setText(ChildText(account, "EMail"));
  MailCommandReplyEdit->setText(ChildText(account, "MailCommandReply"));
  InstitutionEdit->setText(ChildText(account, "Institution"));
  JobDescriptionEdit->setText(ChildText(account, "JobDescription"));
  RefillCombo(DepartmentCbx, Masters.Departments, ChildText(account, "Department"));
  RefillCombo(SectionCbx, Masters.Sections, ChildText(account, "Section"));
  RefillCombo(WebProxySvrCbx, Masters.WebProxyAppServers, ChildText(account, "WebProxyAppServer"));
  PartitionEdit->setText(ChildText(account, "Partition"));

  LoginNameEdit->setText(ChildText(login, "LoginName"));
  OverridePasswordChk->setChecked(false);
  PlainPasswordEdit->clear();
  PlainPasswordEdit2->clear();
  // Both dates follow one rule: an empty text means no limit, so the box is cleared and the picker
  // shows today; any other text ticks the box and is parsed into the picker. WriteValidity does
  // the reverse.
  const std::pair<const char*, std::pair<QCheckBox*, QDateEdit*>> dates[] = {
      {"EffectiveFrom", {EffectiveFromChk, EffectiveFromDatePick}},
      {"ExpirationDate", {ExpirationDateChk, ExpirationDateDatePick}}};
  for (const auto& [name, controls] : dates) {
    const QString text = ChildText(login, name);
    controls.first->setChecked(!text.isEmpty());
    controls.second->setDate(text.isEmpty() ? QDate::currentDate() : ReadRecordDate(text));
  }
  const QString sessions = ChildText(login, "MaxConcurrentSession");
  // Empty and 0 differ here: an empty text means that no limit is set, while 0 ticks the box and
  // is a limit of its own. A ticked 0 is written as 0 and loads again as ticked.
  MaxConcurrentSessionChk->setChecked(!sessions.isEmpty());
  MaxConcurrentSessionSpin->setValue(sessions.isEmpty() ? 0 : ReadRecordInteger(sessions));

  FillGroups(Masters.Groups, Groups);

  // The order matters: the reset lists the built-in flags in the first rows, then loading appends
  // the record's other flags below them and sets all the boxes.
  ResetPermissionFlags();
  LoadPermissionFlags(permission);

  LastLoginTimeStampEdit->setText(ChildText(login, "LastLoginTimeStamp"));
  LastLogoutTimeStampEdit->setText(ChildText(login, "LastLogoutTimeStamp"));
  HistoryListBox->clear();
  // Each history entry becomes three rows: time, comment and a line of dashes. A missing TimeStamp
  // or Log leaves just its label, because pugi returns an empty text for an absent child. The rows
  // are for reading only and are never written back.
  for (pugi::xml_node item : history.child("List").children()) {
    if (item.type() != pugi::node_element) continue;
    HistoryListBox->addItem(QStringLiteral(" 更新日時 : ") + QString::fromUtf8(item.child("TimeStamp").text().get()));
    HistoryListBox->addItem(QStringLiteral(" コメント : ") + QString::fromUtf8(item.child("Log").text().get()));
    HistoryListBox->addItem(QString(61, '-'));
  }
  ApplyFieldRules();
}

// Pairs the element names under Account with the current texts, for both writing paths, so that a
// new user and a changed one get the same fields. The names are string literals, so the pointers
// stay valid after the return.
std::vector<std::pair<const char*, QString>> TUserForm::AccountTexts(const QString& UserID) const {
  return {
      {"UID", UIDEdit->text()},
      {"UserID", UserID},
      {"ReferenceID", ReferenceIDEdit->text()},
      {"Name", NameEdit->text()},
      {"KanjiName", KanjiNameEdit->text()},
      {"KanaName", KanaNameEdit->text()},
      {"ZIPCode", ZIPCodeEdit->text()},
      {"Address", AddressEdit->text()},
      {"Tel", TelEdit->text()},
      {"Tel2", Tel2Edit->text()},
      {"EMail", EMailEdit->text()},
      {"MailCommandReply", MailCommandReplyEdit->text()},
      {"JobDescription", JobDescriptionEdit->text()},
      {"Department", DepartmentCbx->currentText()},
      {"Section", SectionCbx->currentText()},
      {"Institution", InstitutionEdit->text()},
      {"WebProxyAppServer", WebProxySvrCbx->currentText()},
      {"Partition", PartitionEdit->text()},
  };
}

// Writes an empty text for each cleared box, even though the disabled field still holds a value.
// Leaving the old element alone instead would keep a limit the user has just switched off.
void TUserForm::WriteValidity(pugi::xml_node Login) const {
  SetChildText(Login, "EffectiveFrom",
               EffectiveFromChk->isChecked() ? XmtDateToStr(EffectiveFromDatePick->date()) : QString());
  SetChildText(Login, "ExpirationDate",
               ExpirationDateChk->isChecked() ? XmtDateToStr(ExpirationDateDatePick->date()) : QString());
  SetChildText(Login, "MaxConcurrentSession", MaxConcurrentSessionChk->isChecked()
                                                  ? QString::number(MaxConcurrentSessionSpin->value())
                                                  : QString());
}

void TUserForm::WritePermissions(pugi::xml_node Permission) const {
  while (Permission.first_child()) Permission.remove_child(Permission.first_child());
  // The section was emptied first, so flags deleted from the list leave no element behind.
  // Unticked flags are written as No and not left out, which is how an added flag still appears in
  // the list at the next load.
  for (int i = 0; i < AppFlagCheckListBox->count(); ++i) {
    QListWidgetItem* item = AppFlagCheckListBox->item(i);
    if (!IsFlagName(item->text())) continue;  // only names that parse back get written
    Permission.append_child(item->text().toUtf8().constData())
        .text()
        .set(item->checkState() == Qt::Checked ? "Yes" : "No");
  }
}

// Changes an existing document in place. Only the fields this dialog edits are set, so login
// times, history and the stored password stay as they were.
void TUserForm::WriteBackToUserDocument(pugi::xml_node User) {
  pugi::xml_node account = User.child("Account");
  for (const auto& [name, value] : AccountTexts(UserIDEdit->text())) {
    // The name is a plain pointer, so it is wrapped in a string_view to compare the characters and
    // not the addresses.
    if (std::string_view(name) != "UID") SetChildText(account, name, value);  // the UID stays as read
  }
  pugi::xml_node login = User.child("Login");
  SetChildText(login, "LoginName", LoginNameEdit->text());
  WriteValidity(login);
  WritePermissions(User.child("Permission"));
}

// Discards whatever Doc held and builds Document, User and the four sections from the controls.
// The typed password is not put into the document; EncryptedPassword is left empty. The login
// times and the history list start empty too.
void TUserForm::BuildNewUserDocument(pugi::xml_document& Doc) {
  Doc.reset();
  pugi::xml_node user = Doc.append_child("Document").append_child("User");
  pugi::xml_node account = user.append_child("Account");
  for (const auto& [name, value] : AccountTexts(UserIDEdit->text())) SetChildText(account, name, value);
  WritePermissions(user.append_child("Permission"));
  pugi::xml_node login = user.append_child("Login");
  SetChildText(login, "LoginName", LoginNameEdit->text());
  SetChildText(login, "EncryptedPassword", QString());
  SetChildText(login, "LastLoginTimeStamp", QString());
  SetChildText(login, "LastLogoutTimeStamp", QString());
  WriteValidity(login);
  user.append_child("History").append_child("List");
}

// ---- OK ----

bool TUserForm::RefuseUnsavableText() {
  // Every text of the record travels in CP932 and is stored so; the
  // password too, on its way to the server's encoder.
  const std::pair<QString, QWidget*> fields[] = {
      {QStringLiteral("参照コード"), ReferenceIDEdit},
      {QStringLiteral("ユーザーID"), UserIDEdit},
      {QStringLiteral("Name (アルファベット)"), NameEdit},
      {QStringLiteral("名前 (漢字)"), KanjiNameEdit},
      {QStringLiteral("名前 (カナ)"), KanaNameEdit},
      {QStringLiteral("ログイン名(LoginName)"), LoginNameEdit},
      {QStringLiteral("ログインパスワード"), PlainPasswordEdit},
      {QStringLiteral("郵便番号"), ZIPCodeEdit},
      {QStringLiteral("住所"), AddressEdit},
      {QStringLiteral("電話番号１"), TelEdit},
      {QStringLiteral("電話番号２"), Tel2Edit},
      {QStringLiteral("E-Mail"), EMailEdit},
      {QStringLiteral("メールコマンド応答先"), MailCommandReplyEdit},
      {QStringLiteral("施設名"), InstitutionEdit},
      {QStringLiteral("役職・担当等"), JobDescriptionEdit},
      {QStringLiteral("所属部署"), DepartmentCbx},
      {QStringLiteral("所属セクション"), SectionCbx},
      {QStringLiteral("Webコマンド用サーバー"), WebProxySvrCbx},
      {QStringLiteral("パーティション"), PartitionEdit},
  };
  // The fields the server's user index holds.
  const QSet<QWidget*> indexed{UserIDEdit,         ReferenceIDEdit, NameEdit,   KanjiNameEdit,
                               KanaNameEdit,       LoginNameEdit,   JobDescriptionEdit, InstitutionEdit,
                               DepartmentCbx,      SectionCbx,      WebProxySvrCbx};
  // Goes through the fields in table order and stops at the first refusal, so one press of OK
  // reports one field at most. A result of true means that something was refused and the dialog
  // must stay open.
  for (const auto& [caption, field] : fields) {
    const auto* edit = qobject_cast<QLineEdit*>(field);
    // The table holds line edits and combo boxes only, so a field that is not a QLineEdit can be
    // cast to QComboBox unchecked. Adding another kind of control to the table would break this.
    const QString text = edit != nullptr ? edit->text() : static_cast<QComboBox*>(field)->currentText();
    if (field == UserIDEdit && AutoUserIDGetChk->isChecked()) continue;  // drawn by the server
    if (field == PlainPasswordEdit && !OverridePasswordChk->isChecked()) continue;  // not sent
    // A text the server's index holds, and the password, are taken whole
    // or not at all: never cut. A password set is held to the rule of every
    // password that is set (no control character among the rest).
    const bool refused = field == PlainPasswordEdit
                             ? castra::ui::RefuseNewUserPassword(this, caption, text)
                             : castra::ui::RefuseOutsideCp932(this, caption, text) ||
                                   (indexed.contains(field) && castra::ui::RefuseLongUserText(this, caption, text));
    if (!refused) continue;
    // Show the field, so the user can put it right.
    for (QWidget* w = field; w != nullptr; w = w->parentWidget()) {
      // Climbs from the field through its parents until one of them is a tab page. For NameEdit,
      // indexOf gives -1 for the edit itself and 0 for its page, so the first tab opens. The tab
      // has to change before setFocus, since a control on a hidden page cannot take the focus.
      if (PageControl1->indexOf(w) >= 0) {
        PageControl1->setCurrentWidget(w);
        break;
      }
    }
    field->setFocus();
    return true;
  }
  // RegisterNewGroupBtnClick already tests typed names, but the list also holds names from the
  // record and from the masters, which are tested only here.
  for (const QString& group : RegisteredGroups()) {
    if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("グループ"), group) ||
        castra::ui::RefuseLongUserText(this, QStringLiteral("グループ"), group))
      return true;
  }
  return false;
}

void TUserForm::InputError(const QString& Text) {
  Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("入力内容に間違いがあります。\n") + Text);
}

// Runs the cheap local checks first and asks the server last, so no request is made for input that
// would be refused anyway. Each failure returns with the dialog still open. The slot writes
// nothing itself: accept only ends the dialog, and the document is built by the separate write
// methods.
void TUserForm::Button1Click() {
  if (!AutoUserIDGetChk->isChecked() && UserIDEdit->text().isEmpty()) {
    InputError(QStringLiteral("UserID が指定されていません"));
    return;
  }
  if (LoginNameEdit->text().isEmpty()) {
    InputError(QStringLiteral("ログイン名が指定されていません"));
    return;
  }
  if (PlainPasswordEdit->text() != PlainPasswordEdit2->text()) {
    InputError(QStringLiteral("パスワードが一致しません"));
    return;
  }
  // A user without a password would log in with any password.
  if (OverridePasswordChk->isChecked() && PlainPasswordEdit->text().isEmpty()) {
    InputError(QStringLiteral("パスワードが指定されていません（空のパスワードは設定できません）"));
    return;
  }
  if (RefuseUnsavableText()) return;
  // An existing user's login name is not looked up, as it would normally be found as that user's
  // own.
  if (FEditMode == TEditMode::Add) {
    const TFlowResult<bool> taken = FSource.LoginNameTaken(Runner(), LoginNameEdit->text().toStdString());
    if (taken.Cancelled()) return;  // the operator stopped the check: the dialog stays
    // A check that could not start or got no reply (its request never
    // reached the server, or its answer never came) found nothing wrong
    // with what was typed: said as the kit says it, below the editor's
    // sentence, and the dialog stays.
    if (taken.NotStarted || taken.NoReply) {
      castra::ui::Report(this, taken, {QStringLiteral("ログイン名の確認中にエラーが発生しました。")});
      return;
    }
    // Value says something about the name only once the check has really succeeded, so cancelled,
    // unanswered and failed checks are all dealt with before it is read.
    if (taken.Failed()) {
      InputError(QString::fromStdString(taken.Text));
      return;
    }
    if (taken.Value) {
      InputError(QStringLiteral("登録済みのログイン名です、別のログイン名を指定してください"));
      return;
    }
  }
  // An existing user already has an ID, and having the server draw one applies to new users only.
  // The box can be ticked in either mode, so it is refused here.
  if (FEditMode == TEditMode::Modify && AutoUserIDGetChk->isChecked()) {
    InputError(QStringLiteral("UserID の更新は手動で指定してください"));
    return;
  }
  accept();
}

// ---- post code and address search ----

void TUserForm::ShowSearchResult(const std::string& Code5, const std::string& Code7, const std::string& Address) {
  // The callers fill exactly one of the three texts and leave the others empty: a short code, a
  // full code or an address.
  const TFlowResult<castra::client::TPostCodeList> found = FSource.SearchPostCode(Runner(), Code5, Code7, Address);
  if (found.Cancelled()) return;
  if (found.Failed()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("検索中にエラーが発生しました"));
    return;
  }
  // The two lists run in parallel: entry i of both belongs to the same address, so they must
  // always be extended together.
  std::vector<std::string> codes, addresses;
  for (const castra::client::TPostAddress& a : found.Value.Addresses) {
    codes.push_back(a.PostCode7);
    addresses.push_back(a.LongAddressName);
  }
  if (found.Value.CutOff) {
    Dialogs().MessageBox(this, TBoxKind::Warning, QStringLiteral("検索結果が 100 以上のため、それ以上は省略されます"));
  }
  AddressListForm->UpdateListView(codes, addresses);
  // Both fields are replaced together, so code and address stay a pair. If the list is cancelled,
  // or accepted with no code selected, the typed texts remain.
  if (ShowAddressList(*AddressListForm) == QDialog::Accepted && !AddressListForm->SelectedCode().isEmpty()) {
    ZIPCodeEdit->setText(AddressListForm->SelectedCode());
    AddressEdit->setText(AddressListForm->SelectedAddress());
  }
}

void TUserForm::SearchZIPBtnClick() {
  if (ZIPCodeEdit->text().isEmpty()) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("検索対象の郵便番号を入力してください。"));
    return;
  }
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("郵便番号"), ZIPCodeEdit->text())) return;
  // Separators are removed before the length is judged: 100-01 becomes 10001, five characters, and
  // is searched as a short code, while 123-4567 becomes 1234567 and is searched as a full one. The
  // long vowel mark is removed as well, since it is easily typed in place of a hyphen in Japanese
  // input. The field itself keeps what was typed.
  QString code = ZIPCodeEdit->text().trimmed();
  code.remove(QStringLiteral("ー"));
  code.remove('-');
  const std::string c = code.toStdString();
  if (code.size() <= 5) ShowSearchResult(c, "", "");
  else ShowSearchResult("", c, "");
}

void TUserForm::SearchAddressBtnClick() {
  if (AddressEdit->text().isEmpty()) {
    Dialogs().MessageBox(
        this, TBoxKind::Info,
        QStringLiteral("検索対象の住所を入力してください。(一部のみでも可、複数の場合はスペースで区切ること)"));
    return;
  }
  if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("住所"), AddressEdit->text())) return;
  // Outer blanks are trimmed before the replacement, otherwise they would turn into % signs too.
  // Full-width and ordinary spaces both become %, so 東京 港区 is sent as 東京%港区.
  QString address = AddressEdit->text().trimmed();
  address.replace(QStringLiteral("　"), QStringLiteral("%"));
  address.replace(' ', '%');
  ShowSearchResult("", "", address.toStdString());
}

}  // namespace cadwin
