#include "Clients/Cadwin/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/ClientRequests.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/ToolForm.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace cadwin {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// A failure of one of the flows; its message is what the box shows after
// the flow's sentence (as a rule the error-code suffix alone).
class EFlowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int LockedRole = Qt::UserRole + 1;

// The lock picture of a locked user's row: a small padlock.
QIcon LockIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 90, 90), 2));
  p.drawArc(QRectF(4, 1, 8, 9), 0, 180 * 16);
  p.drawLine(QPointF(4, 5.5), QPointF(4, 8));
  p.drawLine(QPointF(12, 5.5), QPointF(12, 8));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(205, 160, 40));
  p.drawRoundedRect(QRectF(2, 7, 12, 8), 1.5, 1.5);
  p.setBrush(QColor(70, 50, 10));
  p.drawEllipse(QRectF(7, 9.5, 2, 2));
  return QIcon(pm);
}

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

TMainForm::TMainForm(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  resize(980, 600);
  ShowEditor = [](TUserForm& Form) { return Form.exec(); };
  BuildToolBar();
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  BuildSearchPanel();
  layout->addWidget(Panel1);
  BuildList();
  layout->addWidget(ListView1, 1);
  setCentralWidget(central);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(FStatus, 1);
  UserForm = new TUserForm(*this, this);
  UpdateButtonStates();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto add = [&](const QString& Caption, const QString& Hint, QStyle::StandardPixmap Picture, auto Slot) {
    QAction* a = bar->addAction(style()->standardIcon(Picture), Caption, this, Slot);
    a->setToolTip(Hint);
    return a;
  };
  ExitAction = add(QStringLiteral(" 終了 "), QStringLiteral("ﾕｰｻﾞｰ管理ﾌﾟﾛｸﾞﾗﾑを終了"), QStyle::SP_DialogCloseButton,
                   &TMainForm::ExitClick);
  bar->addSeparator();
  SearchAction = add(QStringLiteral(" 検索 "), QStringLiteral("ユーザーリストを検索・更新 (F5)"),
                     QStyle::SP_FileDialogContentsView, &TMainForm::UpdateUserList);
  SearchAction->setShortcut(QKeySequence(Qt::Key_F5));
  bar->addSeparator();
  ModifyAction = add(QStringLiteral(" 変更 "), QStringLiteral("ユーザー情報の変更 (Enter)"),
                     QStyle::SP_FileDialogDetailedView,
                     [this] { RunOperation(QStringLiteral("ﾕｰｻﾞｰ修正..."), [this] { ModifyUser(); }); });
  AddAction = add(QStringLiteral(" 追加 "), QStringLiteral("新規ユーザーの追加 (Ctrl+N)"), QStyle::SP_FileIcon,
                  [this] { RunOperation(QStringLiteral("ﾕｰｻﾞｰ追加..."), [this] { AddUser(); }); });
  AddAction->setShortcut(QKeySequence(QKeySequence::New));
  DeleteAction = add(QStringLiteral(" 削除 "), QStringLiteral("既存ユーザーの削除 (Del)"), QStyle::SP_TrashIcon,
                     [this] { RunOperation(QStringLiteral("ﾕｰｻﾞｰ削除..."), [this] { RemoveUsers(); }); });
  UnlockAction = add(QStringLiteral("ｱﾝﾛｯｸ"), QStringLiteral("強制的にロック解除を行う"),
                     QStyle::SP_DialogResetButton,
                     [this] { RunOperation(QStringLiteral("強制ｱﾝﾛｯｸ..."), [this] { ForceUnlockUser(); }); });
}

void TMainForm::BuildSearchPanel() {
  Panel1 = new QGroupBox(QStringLiteral("ユーザー検索条件"), this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* grid = new QGridLayout(Panel1);
  AllUserChk = new QCheckBox(QStringLiteral("全て"), Panel1);
  AllUserChk->setObjectName(QStringLiteral("AllUserChk"));
  AllUserChk->setChecked(true);
  grid->addWidget(AllUserChk, 0, 0);
  auto edit = [&](const char* Name) {
    auto* e = new QLineEdit(Panel1);
    e->setObjectName(QString::fromLatin1(Name));
    connect(e, &QLineEdit::returnPressed, this, &TMainForm::UpdateUserList);
    return e;
  };
  auto combo = [&](const char* Name) {
    auto* c = new QComboBox(Panel1);
    c->setObjectName(QString::fromLatin1(Name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumWidth(120);
    return c;
  };
  UserIDEdit = edit("UserIDEdit");
  UIDEdit = edit("UIDEdit");
  KanjiNameEdit = edit("KanjiNameEdit");
  LoginNameEdit = edit("LoginNameEdit");
  KanaEdit = edit("KanaEdit");
  UserNameEdit = edit("UserNameEdit");
  GroupCbx = combo("GroupCbx");
  SectionCbx = combo("SectionCbx");
  DeptCbx = combo("DeptCbx");
  WebProxySvrCbx = combo("WebProxySvrCbx");
  struct TCriterion {
    QCheckBox** Box;
    const char* Name;
    QString Caption;
    QWidget* Control;
    void (TMainForm::*Refill)(QStringList&);
  };
  const TCriterion criteria[] = {
      {&UserIDChk, "UserIDChk", QStringLiteral("ID"), UserIDEdit, nullptr},
      {&UIDChk, "UIDChk", QStringLiteral("UID"), UIDEdit, nullptr},
      {&KanjiNameChk, "KanjiNameChk", QStringLiteral("名前(漢字)"), KanjiNameEdit, nullptr},
      {&LoginNameChk, "LoginNameChk", QStringLiteral("LoginName"), LoginNameEdit, nullptr},
      {&KanaChk, "KanaChk", QStringLiteral("名前(カナ)"), KanaEdit, nullptr},
      {&UserNameChk, "UserNameChk", QStringLiteral("Name"), UserNameEdit, nullptr},
      {&GroupChk, "GroupChk", QStringLiteral("グループ"), GroupCbx, &TMainForm::ListAllGroup},
      {&SectionChk, "SectionChk", QStringLiteral("セクション"), SectionCbx, &TMainForm::ListAllSection},
      {&DeptChk, "DeptChk", QStringLiteral("部署"), DeptCbx, &TMainForm::ListAllDepartment},
      {&WebProxySvrChk, "WebProxySvrChk", QStringLiteral("Webコマンド用サーバー"), WebProxySvrCbx,
       &TMainForm::ListAllWebProxyAppServer},
  };
  int i = 0;
  QWidget* previous = AllUserChk;
  for (const TCriterion& c : criteria) {
    QCheckBox* box = new QCheckBox(c.Caption, Panel1);
    box->setObjectName(QString::fromLatin1(c.Name));
    *c.Box = box;
    c.Control->setEnabled(false);
    const int row = i / 3, column = 1 + (i % 3) * 2;
    grid->addWidget(box, row, column);
    grid->addWidget(c.Control, row, column + 1);
    QWidget* control = c.Control;
    auto refill = c.Refill;
    connect(box, &QCheckBox::toggled, control, &QWidget::setEnabled);
    connect(box, &QCheckBox::clicked, this, [this, box, control, refill] { CriterionClick(box, control, refill); });
    // Tab goes as the panel reads: each box, then its field.
    setTabOrder(previous, box);
    setTabOrder(box, control);
    previous = control;
    ++i;
  }
  connect(AllUserChk, &QCheckBox::clicked, this, &TMainForm::AllUserClick);
}

void TMainForm::BuildList() {
  ListView1 = new castra::ui::TReportList(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->SetColumns({{QStringLiteral("   No"), -1},
                         {QStringLiteral("ID"), -1},
                         {QStringLiteral("名前 (漢字)"), 120},
                         {QStringLiteral("Name"), 90},
                         {QStringLiteral("名前(カナ)"), 120},
                         {QStringLiteral("部署名"), 90},
                         {QStringLiteral("セクション名"), 90},
                         {QStringLiteral("有効"), 40},
                         {QStringLiteral("ログイン名"), 90},
                         {QStringLiteral("最終ログイン日付"), 130},
                         {QStringLiteral("使用有効期限"), 130},
                         {QStringLiteral("使用開始日付"), 130},
                         {QStringLiteral("UID"), 180},
                         {QStringLiteral("最終更新日付"), 130},
                         {QStringLiteral("Webコマンド用サーバー"), 140}});
  ListView1->SetMultiSelect(true);
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TMainForm::ListView1SelectItem);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ModifyAction->trigger(); });
  // Enter and Del act on the list only, never inside a search field.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), ListView1, nullptr, nullptr, Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, [this] { ModifyAction->trigger(); });
  }
  auto* del = new QShortcut(QKeySequence(QKeySequence::Delete), ListView1, nullptr, nullptr, Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, [this] { DeleteAction->trigger(); });

  FPopup = new QMenu(this);
  SameKanjiNameAction = FPopup->addAction(QStringLiteral("同一名(漢字名)を選択"), this, &TMainForm::SelectSameKanjiName);
  SameNameAction = FPopup->addAction(QStringLiteral("同一名(Name) を選択"), this, &TMainForm::SelectSameName);
  FPopup->addSeparator();
  SelectAllAction = FPopup->addAction(QStringLiteral("全て選択"), this, &TMainForm::SelectAllRows);
  SelectAllAction->setShortcut(QKeySequence(QKeySequence::SelectAll));
  SelectAllAction->setShortcutContext(Qt::WidgetShortcut);
  ListView1->addAction(SelectAllAction);
  DeselectAllAction = FPopup->addAction(QStringLiteral("全て未選択"), this, &TMainForm::DeselectAllRows);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { FPopup->popup(ListView1->viewport()->mapToGlobal(At)); });
}

bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  const QString head = QStringLiteral("ユーザー管理") + QString(15, ' ') + QStringLiteral("(Cadwin ver");
  if (!castra::ui::ToolFormCreate(this, {Module, head}, Args, FStartup)) return false;
  UpdateButtonStates();
  return true;
}

QString TMainForm::StatusText() const { return FStatus->text(); }

bool TMainForm::RowLocked(const QTreeWidgetItem* Row) { return Row->data(ColNo, LockedRole).toBool(); }

void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

QString TMainForm::Suffix(const std::string& Place, const std::string& Code) const {
  return Q(castra::client::NVErrorCodeSuffix(Module, Place, Code));
}

bool TMainForm::RunRequest(QWidget* Window, const std::function<void()>& Work) {
  return castra::ui::TRequestRunner::Of(Window).Run(Work) == castra::ui::TRequestRunner::TOutcome::Done;
}

bool TMainForm::Send(kovel::Lines& Request, kovel::Lines& Reply, std::string& ErrorText) {
  bool ok = false;
  if (!RunRequest(this, [&] {
        std::string usedDB;
        ok = castra::client::PerformKOVELCmdEx(nullptr, FStartup.Host, FStartup.Port, Request, Reply, usedDB,
                                               ErrorText, true, nullptr);
      })) {
    ErrorText = "cancelled by the operator";
    return false;
  }
  return ok;
}

// ---- the search ----

void TMainForm::CriterionClick(QCheckBox* Box, QWidget* Control, void (TMainForm::*Refill)(QStringList&)) {
  if (!Box->isChecked()) return;
  if (Refill != nullptr) {
    auto* combo = static_cast<QComboBox*>(Control);
    const QString text = combo->currentText();
    QStringList items;
    (this->*Refill)(items);
    combo->clear();
    combo->addItems(items);
    combo->setCurrentText(text);
  }
  AllUserChk->setChecked(false);
}

void TMainForm::AllUserClick() {
  if (!AllUserChk->isChecked()) return;
  for (QCheckBox* box : {UserIDChk, UIDChk, KanjiNameChk, LoginNameChk, KanaChk, UserNameChk, GroupChk, SectionChk,
                         DeptChk, WebProxySvrChk}) {
    box->setChecked(false);
  }
}

void TMainForm::UpdateUserList() {
  const std::pair<QCheckBox*, QString> typed[] = {
      {UserIDChk, UserIDEdit->text()},        {UIDChk, UIDEdit->text()},
      {KanjiNameChk, KanjiNameEdit->text()},  {LoginNameChk, LoginNameEdit->text()},
      {KanaChk, KanaEdit->text()},            {UserNameChk, UserNameEdit->text()},
      {GroupChk, GroupCbx->currentText()},    {SectionChk, SectionCbx->currentText()},
      {DeptChk, DeptCbx->currentText()},      {WebProxySvrChk, WebProxySvrCbx->currentText()},
  };
  // A criterion travels in CP932: one it cannot hold would search for "?"
  // in its place, so the search is refused and the list stays.
  for (const auto& [box, text] : typed) {
    if (box->isChecked() && castra::ui::RefuseOutsideCp932(this, box->text(), text)) return;
  }
  // Its answer is not used; a wait the user cancelled ends the refresh
  // there, and the list stays.
  if (!RunRequest(this, [this] { castra::client::NVCertifySession(FStartup.Host, FStartup.Port, FStartup.SessionToken); }))
    return;
  kovel::Lines request, reply;
  std::string error;
  try {
    kovel::BuildCmdSkel2("USER", "SearchUser", request, {"exact_name_match=no"});
    const std::pair<QCheckBox*, std::pair<const char*, QString>> criteria[] = {
        {UserIDChk, {"UserID", UserIDEdit->text().trimmed()}},
        {UIDChk, {"UID", UIDEdit->text()}},
        {KanjiNameChk, {"KanjiName", KanjiNameEdit->text()}},
        {LoginNameChk, {"LoginName", LoginNameEdit->text()}},
        {KanaChk, {"KanaName", KanaEdit->text()}},
        {UserNameChk, {"Name", UserNameEdit->text()}},
        {GroupChk, {"Group", GroupCbx->currentText()}},
        {SectionChk, {"Section", SectionCbx->currentText()}},
        {DeptChk, {"Department", DeptCbx->currentText()}},
        {WebProxySvrChk, {"WebProxyAppServer", WebProxySvrCbx->currentText()}},
    };
    for (const auto& [box, element] : criteria) {
      if (box->isChecked()) kovel::AddRequestNode(element.first, element.second.toStdString(), request);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty() || !Send(request, reply, error)) {
    Log("UpdateUserList:*ERROR* SearchUser failed." + error);
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("ユーザーリスト取得中にエラーが発生しました。") + Suffix("UpdateUserList", "001"));
    return;
  }
  FBulkSelection = true;
  ListView1->setUpdatesEnabled(false);
  ListView1->ClearRows();
  ListView1->SetSorting(false);
  int rows = 0;
  bool cut = false;
  try {
    pugi::xml_document doc;
    kovel::LoadLines(doc, reply);
    cut = kovel::GetPathText(doc, "Reply/BreakList") == "True";
    static const QIcon lock = LockIcon();
    for (pugi::xml_node item : kovel::FindPath(doc, "List/Records").children()) {
      if (item.type() != pugi::node_element) continue;
      auto text = [&](const char* Name) { return QString::fromUtf8(item.child(Name).text().get()); };
      const QString allow = text("AllowLogin");
      QTreeWidgetItem* row = ListView1->AddRow(
          {QStringLiteral("%1").arg(++rows, 4, 10, QChar('0')), text("UserID"), text("KanjiName"), text("Name"),
           text("KanaName"), text("Department"), text("Section"),
           !allow.isEmpty() && allow.at(0).toUpper() == 'Y' ? QStringLiteral("○") : QStringLiteral(" "),
           text("LoginName"), text("LastLoginTimeStamp"), text("ExpirationDate"), text("EffectiveFrom"), text("UID"),
           text("LastUpdate"), text("WebProxyAppServer")});
      const bool locked = !text("LockInfo").isEmpty();
      row->setData(ColNo, LockedRole, locked);
      if (locked) row->setIcon(ColNo, lock);
    }
  } catch (const std::exception& e) {
    ListView1->setUpdatesEnabled(true);
    FBulkSelection = false;
    Log(std::string("UpdateUserList:*ERROR* device list error, ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("リスト項目作成中にエラーが発生しました。 ") + Suffix("UpdateUserList", "002"));
    UpdateButtonStates();
    return;
  }
  ListView1->SetSorting(true);
  ListView1->setUpdatesEnabled(true);
  FBulkSelection = false;
  // The server stops a search at its list limit: say so, rather than let
  // the operator take the rows shown for every user that matched.
  if (cut) {
    FStatus->setText(QStringLiteral("%1 件を表示しています。条件に合うユーザーはさらにあります（検索条件を絞り込んでください）")
                         .arg(rows));
  } else {
    FStatus->clear();
  }
  UpdateButtonStates();
}

// ---- master lists ----

bool TMainForm::MasterList(QStringList& Out, const char* Command, const std::string& Operation,
                           const std::string& FailedText, const std::string& Place, bool KeepEmpty,
                           const std::vector<std::pair<std::string, std::string>>& Elements,
                           const std::vector<std::string>& Attrs) {
  Out.clear();
  kovel::Lines request, reply;
  std::string error;
  try {
    kovel::BuildCmdSkel2("USER", Command, request, kovel::Lines(Attrs.begin(), Attrs.end()));
    for (const auto& [name, value] : Elements) kovel::AddRequestNode(name, value, request);
  } catch (const std::exception& e) {
    error = e.what();
  }
  bool cut = false;
  if (error.empty() && Send(request, reply, error)) {
    try {
      pugi::xml_document doc;
      kovel::LoadLines(doc, reply);
      cut = kovel::GetPathText(doc, "Reply/BreakList") == "True";
      for (pugi::xml_node n : kovel::FindPath(doc, "List/Records").children()) {
        if (n.type() != pugi::node_element) continue;
        const QString text = QString::fromUtf8(n.text().get());
        if (KeepEmpty || !text.isEmpty()) Out << text;
      }
      return !cut;
    } catch (const std::exception& e) {
      Out.clear();
      error = e.what();
    }
  }
  Log(Operation + ":*ERROR* " + FailedText + error);
  Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("マスタ取得中にエラーが発生しました。") + Suffix(Place, "001"));
  return false;
}

void TMainForm::ListAllDepartment(QStringList& Out) {
  MasterList(Out, "DepartmentList", "ListAllDepartment", "ListAllDepartment failed.", "ListAllDepartment", false);
}

void TMainForm::ListAllSection(QStringList& Out) {
  MasterList(Out, "SectionList", "ListAllSection", "ListAllSection failed.", "ListAllSection", false);
}

void TMainForm::ListAllWebProxyAppServer(QStringList& Out) {
  MasterList(Out, "WebProxyAppServerList", "ListAllWebProxyAppServer", "WebProxyAppServerList failed.",
             "ListAllWebProxyAppServer", false);
}

void TMainForm::ListAllGroup(QStringList& Out) {
  MasterList(Out, "ListAllGroup", "ListAllGroup", "ListAllGroup failed.", "ListAllGroup", true);
}

bool TMainForm::ListUserGroups(QStringList& Out, const std::string& UID) {
  // Asked with a limit above the groups a server holds: the list is stored
  // back as the user's whole group set.
  return MasterList(Out, "ListGroupFromUser", "ListAllGroup", "ListAllGroup failed.", "ListAllGroup", true,
                    {{"UID", UID}}, {"maxlist=" + std::to_string(UserGroupListLimit)});
}

// ---- selection ----

void TMainForm::ListView1SelectItem() {
  if (FBulkSelection) return;
  QTreeWidgetItem* current = ListView1->currentItem();
  if (current != nullptr && current->isSelected()) {
    FRememberedName = current->text(ColName);
    FRememberedKanjiName = current->text(ColKanjiName);
  }
  UpdateButtonStates();
}

void TMainForm::UpdateButtonStates() {
  const int n = ListView1->topLevelItemCount();
  const int s = ListView1->selectedItems().size();
  struct TState {
    bool Modify, Add, Delete, Unlock, SameKanji, SameName, All, None;
  } st{};
  FAllSelected = s == n;
  FNoneSelected = s == 0;
  if (FAllSelected) st = {false, true, true, false, false, false, false, true};
  if (FNoneSelected) st = {false, true, false, false, false, false, true, false};
  if (s > 0 && s < n) st = {false, true, true, false, true, true, true, true};
  if (s == 1) st = {true, true, true, true, true, true, true, true};
  ModifyAction->setEnabled(st.Modify);
  AddAction->setEnabled(st.Add);
  DeleteAction->setEnabled(st.Delete);
  UnlockAction->setEnabled(st.Unlock);
  SameKanjiNameAction->setEnabled(st.SameKanji);
  SameNameAction->setEnabled(st.SameName);
  SelectAllAction->setEnabled(st.All);
  DeselectAllAction->setEnabled(st.None);
}

void TMainForm::SelectRows(const std::function<bool(QTreeWidgetItem*)>& Which, bool DeselectOthers) {
  FBulkSelection = true;
  ListView1->setUpdatesEnabled(false);
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ListView1->topLevelItem(i);
    if (Which(row)) row->setSelected(true);
    else if (DeselectOthers) row->setSelected(false);
  }
  ListView1->setUpdatesEnabled(true);
  ListView1->setFocus();
  FBulkSelection = false;
  UpdateButtonStates();
}

void TMainForm::SelectAllRows() { SelectRows([](QTreeWidgetItem*) { return true; }, true); }
void TMainForm::DeselectAllRows() { SelectRows([](QTreeWidgetItem*) { return false; }, true); }
void TMainForm::SelectSameKanjiName() {
  SelectRows([this](QTreeWidgetItem* r) { return r->text(ColKanjiName) == FRememberedKanjiName; }, false);
}
void TMainForm::SelectSameName() {
  SelectRows([this](QTreeWidgetItem* r) { return r->text(ColName) == FRememberedName; }, false);
}

std::vector<TMainForm::TRowKey> TMainForm::SelectedRows() const {
  std::vector<TRowKey> out;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = ListView1->topLevelItem(i);
    if (!r->isSelected()) continue;
    out.push_back({r->text(ColUID).toStdString(), r->text(ColLastUpdate).toStdString(), r->text(ColKanjiName),
                   r->text(ColName), r->text(ColLoginName)});
  }
  return out;
}

// ---- the operations ----

void TMainForm::RunOperation(const QString& Text, const std::function<void()>& Operation) {
  FStatus->setText(Text);
  try {
    Operation();
  } catch (const std::exception& e) {
    // The flows show their own failures; this is the last guard.
    Log(std::string("Operation:*EXCEPTION* ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error, Q(e.what()));
  }
  FStatus->clear();
  UpdateUserList();
}

void TMainForm::ExitClick() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) == TAnswer::Ok) {
    close();
  }
}

bool TMainForm::Unlock(const std::string& UID) {
  bool ok = false;
  RunRequest(this, [&] { ok = castra::client::NVUnlockUser(FStartup.Host, FStartup.Port, FStartup.UID, UID, "", false); });
  return ok;
}

void TMainForm::AddUser() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("ユーザーの追加を行います。続けますか?")) !=
      TAnswer::Ok)
    return;
  UserForm->PrepareForNewUser();
  if (ShowEditor(*UserForm) != QDialog::Accepted) return;
  const std::string& host = FStartup.Host;
  const int port = FStartup.Port;
  try {
    std::string userID = UserForm->UserIDEdit->text().toStdString();
    if (UserForm->AutoUserIDGetChk->isChecked()) {
      bool ok = false;
      RunRequest(this, [&] { ok = castra::client::NVGetNewUserID(host, port, userID); });
      if (!ok) throw EFlowError(Suffix("ADDUSER", "001").toStdString());
    }
    std::string encrypted;
    const std::string password = UserForm->PlainPasswordEdit->text().toStdString();
    if (UserForm->OverridePasswordChk->isChecked() && !password.empty()) {
      bool ok = false;
      RunRequest(this, [&] { ok = castra::client::NVRemoteEncodeString(host, port, password, encrypted); });
      if (!ok) throw EFlowError(Suffix("ADDUSER", "002").toStdString());
    }
    kovel::Lines request, reply;
    std::string error;
    kovel::BuildCmdSkel("USER", "CreateUser", request, false);
    kovel::AddRequestNode("LogText", "初版作成", request);
    pugi::xml_document document;
    UserForm->BuildNewUserDocument(document, userID, encrypted);
    AppendBlock(request, document.document_element());
    if (!Send(request, reply, error)) {
      Log("ADDUSER:*ERROR* CreateUser failed." + error);
      throw EFlowError(Suffix("ADDUSER", "003").toStdString());
    }
    const std::string uid = kovel::GetReplyNode("UID", reply);
    kovel::BuildCmdSkel("USER", "UpdateUserGroup", request, false);
    kovel::AddRequestNode("UID", uid, request);
    pugi::xml_document groups;
    BuildGroupBlock(groups, UserForm->RegisteredGroups());
    AppendBlock(request, groups.document_element());
    if (!Send(request, reply, error)) {
      Log("ADDUSER:*ERROR* UpdateUserGroup failed." + error);
      throw EFlowError(Suffix("ADDUSER", "004").toStdString());
    }
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを追加しました。"));
  } catch (const std::exception& e) {
    Log(std::string("ADDUSER:*EXCEPTION* ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ユーザー情報登録中にエラーが発生しました。 ") + Q(e.what()));
  }
}

void TMainForm::ModifyUser() {
  const std::vector<TRowKey> rows = SelectedRows();
  if (rows.empty()) return;
  const TRowKey row = rows.front();
  const std::string& host = FStartup.Host;
  const int port = FStartup.Port;
  bool locked = false, changed = false;
  std::string failure;
  try {
    bool ok = false;
    RunRequest(this, [&] { ok = castra::client::NVLockUser(host, port, FStartup.UID, row.UID, row.LastUpdate); });
    if (!ok) throw EFlowError(Suffix("MODUSER", "001").toStdString());
    locked = true;
    kovel::Lines request, reply;
    std::string error;
    kovel::BuildCmdSkel("USER", "GetUser", request, false);
    kovel::AddRequestNode("UID", row.UID, request);
    if (!Send(request, reply, error)) {
      Log("MODUSER:*ERROR* GetUser failed." + error);
      throw EFlowError(Suffix("MODUSER", "002").toStdString());
    }
    pugi::xml_document doc;
    kovel::LoadLines(doc, reply);
    pugi::xml_node root = doc.document_element();
    pugi::xml_node document = root.child("Document") ? root.child("Document") : root.append_child("Document");
    pugi::xml_node user = document.child("User") ? document.child("User") : document.append_child("User");
    bool groupsComplete = false;
    UserForm->LoadFromUserDocument(user, groupsComplete);
    if (!groupsComplete) {
      // Storing a shortened group list would take the user out of the rest.
      throw EFlowError(QStringLiteral("ユーザーの所属グループを全て読み込めないため、変更できません。")
                           .append(Suffix("MODUSER", "007"))
                           .toStdString());
    }
    UserForm->setWindowTitle(QStringLiteral("ユーザー情報修正"));
    UserForm->SetEditMode(TUserForm::TEditMode::Modify);
    if (ShowEditor(*UserForm) == QDialog::Accepted) {
      QString comment;
      bool send = true;
      for (;;) {
        comment.clear();
        if (Dialogs().InputBox(this, QStringLiteral("修正コメント"), QStringLiteral("コメントを入れてください"), comment)) {
          // The comment goes into the user's history in CP932: a character
          // it cannot hold is refused here, and the comment asked again.
          if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("修正コメント"), comment)) continue;
          break;
        }
        if (Dialogs().MessageBox(this, TBoxKind::WarningYesNo, QStringLiteral("修正内容を取り消して、終了しますか?")) ==
            TAnswer::Yes) {
          send = false;
          break;
        }
      }
      if (send) {
        const std::string logText = kovel::XmtReplaceXMLText(comment.toStdString(), true);
        std::string encrypted;
        const std::string password = UserForm->PlainPasswordEdit->text().toStdString();
        if (UserForm->OverridePasswordChk->isChecked() && !password.empty()) {
          RunRequest(this, [&] { ok = castra::client::NVRemoteEncodeString(host, port, password, encrypted); });
          if (!ok) throw EFlowError(Suffix("MODUSER", "003").toStdString());
        }
        UserForm->WriteBackToUserDocument(user, encrypted);
        kovel::BuildCmdSkel("USER", "ReplaceUser", request, false);
        kovel::AddRequestNode("UID", row.UID, request);
        kovel::AddRequestNode("LastUpdate", row.LastUpdate, request);
        kovel::AddRequestNode("LogText", logText, request);
        kovel::AddRequestNode("LockInfo", FStartup.UID, request);
        AppendBlock(request, document);
        if (!Send(request, reply, error)) {
          Log("MODUSER:*ERROR* ReplaceUser failed." + error);
          throw EFlowError(Suffix("MODUSER", "004").toStdString());
        }
        kovel::BuildCmdSkel("USER", "UpdateUserGroup", request, false);
        kovel::AddRequestNode("UID", row.UID, request);
        pugi::xml_document groups;
        BuildGroupBlock(groups, UserForm->RegisteredGroups());
        AppendBlock(request, groups.document_element());
        if (!Send(request, reply, error)) {
          Log("MODUSER:*ERROR* UpdateUserGroup failed." + error);
          throw EFlowError(Suffix("MODUSER", "005").toStdString());
        }
        changed = true;
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Every path out releases the lock it took.
  if (locked && !Unlock(row.UID)) failure = Suffix("MODUSER", "006").toStdString();
  if (!failure.empty()) {
    Log("MODUSER:*EXCEPTION* " + failure);
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ユーザー情報修正中にエラーが発生しました。 ") + Q(failure));
  } else if (changed) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを修正しました。"));
  }
}

void TMainForm::RemoveUsers() {
  const std::vector<TRowKey> rows = SelectedRows();
  if (rows.empty()) return;
  const std::string& host = FStartup.Host;
  const int port = FStartup.Port;
  int deleted = 0;
  bool yesToAll = false;
  auto release = [&](const std::string& UID) {
    if (!Unlock(UID)) throw EFlowError(Suffix("REMUSER", "003").toStdString());
  };
  try {
    for (const TRowKey& row : rows) {
      bool ok = false;
      RunRequest(this, [&] { ok = castra::client::NVLockUser(host, port, FStartup.UID, row.UID, row.LastUpdate); });
      if (!ok) throw EFlowError(Suffix("REMUSER", "001").toStdString());
      if (!yesToAll) {
        const TAnswer a = Dialogs().MessageBox(
            this, TBoxKind::Removal,
            QStringLiteral("下記のユーザーを削除します、続けますか?\n\nユーザー名(漢字)　　:") + row.KanjiName +
                "\n" + QStringLiteral("ユーザー名　　　　　:") + row.Name + "\n" +
                QStringLiteral("ログイン名　　　　　:") + row.LoginName + "\n\n");
        if (a == TAnswer::No) {
          release(row.UID);
          continue;
        }
        if (a == TAnswer::YesToAll) {
          yesToAll = true;
        } else if (a != TAnswer::Yes) {
          release(row.UID);
          return;
        }
      }
      kovel::Lines request, reply;
      std::string error;
      kovel::BuildCmdSkel("USER", "DeleteUser", request, false);
      kovel::AddRequestNode("UID", row.UID, request);
      kovel::AddRequestNode("LastUpdate", row.LastUpdate, request);
      kovel::AddRequestNode("LockInfo", FStartup.UID, request);
      if (!Send(request, reply, error)) {
        Log("REMUSER:*ERROR* DeleteUser failed." + error);
        release(row.UID);
        throw EFlowError(Suffix("REMUSER", "002").toStdString());
      }
      ++deleted;
    }
    if (deleted > 0) Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを削除しました。"));
  } catch (const std::exception& e) {
    Log(std::string("REMUSER:*EXCEPTION* ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ユーザー情報削除中にエラーが発生しました。 ") + Q(e.what()));
  }
}

void TMainForm::ForceUnlockUser() {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < ListView1->topLevelItemCount() && row == nullptr; ++i) {
    if (ListView1->topLevelItem(i)->isSelected()) row = ListView1->topLevelItem(i);
  }
  if (!RowLocked(row)) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("選択されたデータはロックされていません"));
    return;
  }
  if (Dialogs().MessageBox(this, TBoxKind::WarningYesNo,
                           QStringLiteral("下記のロックを強制解除します、続けますか?\n\nユーザー名(漢字)：") +
                               row->text(ColKanjiName) + "\n" + QStringLiteral("ユーザー名　　　：") +
                               row->text(ColName) + "\n" + QStringLiteral("ログイン名　　　：") +
                               row->text(ColLoginName) + "\n\n") != TAnswer::Yes)
    return;
  const std::string uid = row->text(ColUID).toStdString();
  bool ok = false;
  RunRequest(this, [&] { ok = castra::client::NVUnlockUser(FStartup.Host, FStartup.Port, FStartup.UID, uid, "", true); });
  if (!ok) {
    const std::string text = Suffix("UNLOCKUSER", "001").toStdString();
    Log("UNLOCKUSER:*EXCEPTION* " + text);
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ユーザー情報修正中にエラーが発生しました。 ") + Q(text));
    return;
  }
  Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("アンロックしました。"));
}

}  // namespace cadwin
