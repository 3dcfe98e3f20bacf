/*
 * Builds and runs the main window of a user administration client: a search panel, a list of
 * users, and tool bar operations that add, change, remove and force-unlock them. A search turns
 * the ticked criteria into name and value pairs, sends them through FFlows and fills the list; the
 * selected rows then supply the UID and update stamp that the operations send. FBulkSelection
 * mutes the selection handler while the code itself changes the list, and FPending carries a
 * change whose save stored nothing into the next edit of the same user. FormCreate has to succeed
 * before a search or an operation, because it gives FFlows its server.
 */
#include "Clients/Cadwin/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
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

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/TypedText.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/EditableCombo.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/UserFields.h"
#include "Clients/common/ui/ToolForm.h"
#include "kovel/KovelTools.h"

namespace cadwin {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// The lock flag lives on the row's ColNo cell under this role, apart from the cell's text.
// UpdateUserList writes it and RowLocked reads it.
constexpr int LockedRole = Qt::UserRole + 1;

// The lock picture of a locked user's row: a small padlock.
QIcon LockIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 90, 90), 2));
  // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn. The rectangle's
  // middle is at y = 1 + 9 / 2 = 5.5, where the two straight sides of the shackle begin.
  p.drawArc(QRectF(4, 1, 8, 9), 0, 180 * 16);
  p.drawLine(QPointF(4, 5.5), QPointF(4, 8));
  p.drawLine(QPointF(12, 5.5), QPointF(12, 8));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(205, 160, 40));
  // Drawn after the shackle so that the body, which starts at y = 7, covers the shackle's ends at
  // y = 8.
  p.drawRoundedRect(QRectF(2, 7, 12, 8), 1.5, 1.5);
  p.setBrush(QColor(70, 50, 10));
  p.drawEllipse(QRectF(7, 9.5, 2, 2));
  return QIcon(pm);
}

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Labels padded for a column of colons: each made as wide as the widest
// in Font with hair spaces (U+200A). Their own full-width blanks line
// them up only where every character is one or two halves wide, as in a
// fixed-pitch font; the boxes show a proportional one.
QStringList AlignedLabels(const QStringList& Labels, const QFont& Font) {
  const QFontMetricsF metrics(Font);
  qreal widest = 0;
  for (const QString& l : Labels) widest = std::max(widest, metrics.horizontalAdvance(l));
  const QString hair(QChar(0x200A));
  // A label grows while one more hair space leaves it at most half a step over the widest, so it
  // ends within half a step of it. With a widest of 100 and a step of 2, a label of 95 takes three
  // spaces and ends at 101. A font that gives the hair space no width makes the step 0, and the
  // loop's step > 0 test then keeps it from running forever.
  const qreal step = metrics.horizontalAdvance(hair);
  QStringList out;
  for (QString l : Labels) {
    while (step > 0 && metrics.horizontalAdvance(l + hair) <= widest + step / 2) l += hair;
    out << l;
  }
  return out;
}

}  // namespace

// FOperations gets two callbacks: one reloads the list, the other sets the status text. They reach
// the window through this and look up FStatus only when called, because the label is not created
// until further down in the body.
TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent),
      FOperations(
          this, [this] { UpdateUserList(); }, [this](const QString& Text) { FStatus->setText(Text); }) {
  setObjectName(QStringLiteral("MainForm"));
  resize(980, 600);
  // AddUser and ChangeUser open the editor through this member instead of calling exec()
  // themselves, so another function can be put in its place. A replacement must return
  // QDialog::Accepted for the input to be used.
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
  UserForm = new TUserForm(FFlows, this);
  // Has to come after BuildToolBar and BuildList, since it counts the rows of ListView1 and sets
  // the state of the tool bar and popup actions.
  UpdateButtonStates();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Slot is a template parameter so that the same helper takes a member function (exit, search) or
  // a lambda (the operations that go through FOperations.Run).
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
  // The hint names Enter, but no shortcut is set on this action: BuildList binds the key to the
  // list alone, because Enter in a search field starts a search. Del for the delete action is
  // handled the same way.
  ModifyAction = add(QStringLiteral(" 変更 "), QStringLiteral("ユーザー情報の変更 (Enter)"),
                     QStyle::SP_FileDialogDetailedView,
                     [this] { FOperations.Run(QStringLiteral("ﾕｰｻﾞｰ修正..."), "Operation", [this] { ModifyUser(); }); });
  AddAction = add(QStringLiteral(" 追加 "), QStringLiteral("新規ユーザーの追加 (Ctrl+N)"), QStyle::SP_FileIcon,
                  [this] { FOperations.Run(QStringLiteral("ﾕｰｻﾞｰ追加..."), "Operation", [this] { AddUser(); }); });
  AddAction->setShortcut(QKeySequence(QKeySequence::New));
  DeleteAction = add(QStringLiteral(" 削除 "), QStringLiteral("既存ユーザーの削除 (Del)"), QStyle::SP_TrashIcon,
                     [this] { FOperations.Run(QStringLiteral("ﾕｰｻﾞｰ削除..."), "Operation", [this] { RemoveUsers(); }); });
  UnlockAction = add(QStringLiteral("ｱﾝﾛｯｸ"), QStringLiteral("強制的にロック解除を行う"),
                     QStyle::SP_DialogResetButton,
                     [this] { FOperations.Run(QStringLiteral("強制ｱﾝﾛｯｸ..."), "Operation", [this] { ForceUnlockUser(); }); });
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
    // The combo starts without items. CriterionClick reads them from the server when the operator
    // ticks the box beside it.
    QComboBox* c = castra::ui::EditableCombo(Name, {}, Panel1);
    c->setMinimumWidth(120);
    // Enter searches, as in the edits, with the text the field shows.
    connect(c->lineEdit(), &QLineEdit::returnPressed, this, &TMainForm::UpdateUserList);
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
  // One search criterion: its box, its field and, for a combo, the method that reads its items.
  // Box points to the member pointer because the loop below creates the check box and stores it
  // there. A non-null Refill promises that Control is a QComboBox, since CriterionClick casts it
  // on that ground.
  struct TCriterion {
    QCheckBox** Box;
    const char* Name;
    QString Caption;
    QWidget* Control;
    bool (TMainForm::*Refill)(QStringList&);
  };
  // Control is copied from the members when the table is built, so the edits and combos above must
  // exist by then. The order of the entries sets both the place in the grid and the Tab order.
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
    // Three criteria to a row, each taking two columns, with column 0 left for the "all" box. For
    // i = 4 this gives row 1 and column 3: the box goes to column 3 and its field to column 4.
    const int row = i / 3, column = 1 + (i % 3) * 2;
    grid->addWidget(box, row, column);
    grid->addWidget(c.Control, row, column + 1);
    // Copied into locals for the lambda below, which outlives both c and the table.
    QWidget* control = c.Control;
    auto refill = c.Refill;
    // toggled also fires when code changes the box, so a field is disabled when AllUserClick
    // clears its box. clicked fires only for the operator's own click, so clearing boxes from code
    // neither reads a master list nor loops back between CriterionClick and AllUserClick.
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
  // The order must match the Col... indexes used to read cells and the order in which
  // UpdateUserList appends the texts of a row. A column added or moved here has to be changed in
  // those places too.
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
  // Goes through the action rather than calling ModifyUser directly, so a double click takes the
  // same path through FOperations.Run as the tool button. The key shortcuts below do likewise.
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
  // With the widget context the key works only while a widget holding the action has the focus.
  // That is why the action is also added to ListView1 below; Ctrl+A in a search field still
  // selects that field's text.
  SelectAllAction->setShortcutContext(Qt::WidgetShortcut);
  ListView1->addAction(SelectAllAction);
  DeselectAllAction = FPopup->addAction(QStringLiteral("全て未選択"), this, &TMainForm::DeselectAllRows);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scrolling view the signal's position is relative to the viewport, not to the widget with
  // its header, so the viewport does the mapping.
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { FPopup->popup(ListView1->viewport()->mapToGlobal(At)); });
}

// ToolFormCreate gets Args and FStartup first; host, port and UID are handed to FFlows only once
// it has returned true. On false the flows are left without a server and the caller is told so.
bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  const QString head = QStringLiteral("ユーザー管理") + QString(15, ' ') + QStringLiteral("(Cadwin ver");
  if (!castra::ui::ToolFormCreate(this, {Module, head}, Args, FStartup)) return false;
  FFlows.SetServer({FStartup.Host, FStartup.Port}, FStartup.UID);
  UpdateButtonStates();
  return true;
}

QString TMainForm::StatusText() const { return FStatus->text(); }

// Tells the lock state as the last search found it, not as it is on the server now.
bool TMainForm::RowLocked(const QTreeWidgetItem* Row) { return Row->data(ColNo, LockedRole).toBool(); }

// Without a current client program the text is dropped, so callers need not check for one.
void TMainForm::Log(const std::string& Text) const {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

QString TMainForm::Suffix(const std::string& Place, const std::string& Code) const {
  return Q(castra::client::NVErrorCodeSuffix(Module, Place, Code));
}

castra::ui::TRequestRunner& TMainForm::Runner() { return castra::ui::TRequestRunner::Of(this); }

// Adds the blank between the sentence and what follows it, then leaves the showing to FOperations.
// Callers treat true as leave to go on and false as the end of their step, the message having been
// dealt with here.
bool TMainForm::Report(const TFlowOutcome& Outcome, const QString& Sentence, const QString& More, bool Reason) {
  castra::ui::TFlowReport how(Sentence + " ", More);
  how.Reason = Reason;
  return FOperations.Report(Outcome, how);
}

// True only for a failure that surely left the server's data alone. AddUser and ChangeUser repeat
// their work on this answer, so a failure that may have stored something must give false, or the
// same data could be sent twice.
bool TMainForm::StoredNothing(const TFlowOutcome& Outcome) { return Outcome.Failed() && !Outcome.MayHaveChanged(); }

// Gives back a user's lock when an operation ends without a save or a removal. Place and Code
// identify the calling step. The result matters to callers that would otherwise carry on:
// RemoveRows stops at a failed release.
bool TMainForm::Release(const std::string& UID, const std::string& Place, const std::string& Code,
                        const QString& Sentence) {
  return Report(FFlows.ReleaseUser(Runner(), UID, Place, Code), Sentence);
}

// ---- the search ----

void TMainForm::CriterionClick(QCheckBox* Box, QWidget* Control, bool (TMainForm::*Refill)(QStringList&)) {
  // Unticking a box needs nothing here: the toggled connection disables the field, and its text
  // stays for the next time.
  if (!Box->isChecked()) return;
  if (Refill != nullptr) {
    auto* combo = static_cast<QComboBox*>(Control);
    // clear() on an editable combo also empties its edit field, and addItems may select the first
    // entry. The text is therefore saved first and put back after, even when it is not among the
    // new items.
    const QString text = combo->currentText();
    QStringList items;
    // A stopped read leaves the items as they were.
    if ((this->*Refill)(items)) {
      combo->clear();
      combo->addItems(items);
      combo->setCurrentText(text);
    }
  }
  // A ticked criterion and "all" exclude each other. This runs even if the reading of the items
  // was stopped, since the box stays ticked.
  AllUserChk->setChecked(false);
}

// Ticking "all" clears the criteria, which also disables their fields through toggled. Unticking
// it by hand changes nothing else, and the search never looks at this box: with no criterion
// ticked it sends an empty set.
void TMainForm::AllUserClick() {
  if (!AllUserChk->isChecked()) return;
  for (QCheckBox* box : {UserIDChk, UIDChk, KanjiNameChk, LoginNameChk, KanaChk, UserNameChk, GroupChk, SectionChk,
                         DeptChk, WebProxySvrChk}) {
    box->setChecked(false);
  }
}

void TMainForm::UpdateUserList() {
  // The texts are checked here as typed, paired with their boxes so that a refusal can name the
  // field by its caption. The first field refused ends the search before anything is sent.
  const std::pair<QCheckBox*, QString> typed[] = {
      {UserIDChk, UserIDEdit->text()},        {UIDChk, UIDEdit->text()},
      {KanjiNameChk, KanjiNameEdit->text()},  {LoginNameChk, LoginNameEdit->text()},
      {KanaChk, KanaEdit->text()},            {UserNameChk, UserNameEdit->text()},
      {GroupChk, GroupCbx->currentText()},    {SectionChk, SectionCbx->currentText()},
      {DeptChk, DeptCbx->currentText()},      {WebProxySvrChk, WebProxySvrCbx->currentText()},
  };
  // A criterion travels in CP932: one it cannot hold would search for "?"
  // in its place, and one longer than the index holds matches nothing (the
  // server refuses it), so the search is refused and the list stays.
  for (const auto& [box, text] : typed) {
    if (box->isChecked() &&
        (castra::ui::RefuseOutsideCp932(this, box->text(), text, QStringLiteral("この文字では検索できません。")) ||
         castra::ui::RefuseLongUserText(this, box->text(), text)))
      return;
  }
  // Pairs each box with the element name its value is sent under. Only the user ID is trimmed;
  // blanks in the other values are sent as part of the criterion.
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
  std::vector<kovel::TNameValue> sent;
  // Unticked criteria are left out altogether, whatever their disabled fields still hold. A ticked
  // one with an empty field is sent with an empty value.
  for (const auto& [box, element] : criteria) {
    if (box->isChecked()) sent.emplace_back(element.first, element.second.toStdString());
  }
  const auto found = FFlows.SearchUsers(Runner(), FStartup.SessionToken, sent);
  // A stop leaves the list as it was; a failure says so in the kit's box.
  if (!castra::ui::Report(this, found, {QStringLiteral("ユーザーリスト取得中にエラーが発生しました。")})) return;
  // From here until the flag is cleared, selection signals from emptying and filling the list are
  // ignored, so the remembered names are kept and the buttons are worked out once at the end. Both
  // ways out, the catch below and the normal end, must clear it, or the list would stop reacting
  // to the operator.
  FBulkSelection = true;
  // A list that cannot be made whole is left empty, never half old.
  ListView1->ClearRows();
  int rows = 0;
  const bool cut = found.Value.CutOff;
  try {
    // Drawn once, at the first search, and then shared by later ones. A QPixmap needs the running
    // GUI application, so the icon must not become a global built at program start.
    static const QIcon lock = LockIcon();
    QList<QStringList> cells;
    cells.reserve(static_cast<qsizetype>(found.Value.Rows.size()));
    for (const castra::client::TUserRow& u : found.Value.Rows) {
      // Only the first character counts, in either case: "Y" and "yes" show the circle, while "N"
      // or an empty value shows a blank.
      const QString allow = Q(u.AllowLogin);
      // The number is padded to four digits, "0001" for the first row, so that up to 9999 its
      // order as text is also its order as a number.
      cells.append({QStringLiteral("%1").arg(++rows, 4, 10, QChar('0')), Q(u.UserID), Q(u.KanjiName), Q(u.Name),
                    Q(u.KanaName), Q(u.Department), Q(u.Section),
                    !allow.isEmpty() && allow.at(0).toUpper() == 'Y' ? QStringLiteral("○") : QStringLiteral(" "),
                    Q(u.LoginName), Q(u.LastLoginTimeStamp), Q(u.ExpirationDate), Q(u.EffectiveFrom), Q(u.UID),
                    Q(u.LastUpdate), Q(u.WebProxyAppServer)});
    }
    // Place is used as an index into the found rows. That holds because the loop above appended
    // exactly one entry to cells for each found row, in the same order.
    ListView1->SetRows(cells, [&](QTreeWidgetItem* Row, qsizetype Place) {
      const bool locked = !found.Value.Rows[static_cast<std::size_t>(Place)].LockInfo.empty();
      Row->setData(ColNo, LockedRole, locked);
      if (locked) Row->setIcon(ColNo, lock);
    });
  } catch (const std::exception& e) {
    // Cleared before the box is shown, so the window is not left mute if a later step fails. The
    // list was emptied before the fill, so the button states are worked out again below.
    FBulkSelection = false;
    Log(std::string("UpdateUserList:*ERROR* device list error, ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("リスト項目作成中にエラーが発生しました。 ") + Suffix("UpdateUserList", "002"));
    UpdateButtonStates();
    return;
  }
  ListView1->SetSorting(true);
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

bool TMainForm::MasterList(QStringList& Out, TMasterList Which) {
  // Emptied first, so a failed read gives an empty list and not old entries. The result is false
  // only for a cancelled read: after a failure it is true, and CriterionClick then clears the
  // combo's items but keeps its typed text.
  Out.clear();
  const auto read = FFlows.ReadMaster(Runner(), Which);
  // The read says its failure with its own code; one that could not
  // start, the same sentence.
  castra::ui::TFlowReport how;
  how.NotStarted = QStringLiteral("マスタ取得中にエラーが発生しました。");
  if (castra::ui::Report(this, read, how)) Out = read.Value;
  return !read.Cancelled();
}

bool TMainForm::ListAllDepartment(QStringList& Out) { return MasterList(Out, TMasterList::Departments); }
bool TMainForm::ListAllSection(QStringList& Out) { return MasterList(Out, TMasterList::Sections); }
bool TMainForm::ListAllWebProxyAppServer(QStringList& Out) { return MasterList(Out, TMasterList::WebProxyAppServers); }
bool TMainForm::ListAllGroup(QStringList& Out) { return MasterList(Out, TMasterList::Groups); }

// ---- selection ----

void TMainForm::ListView1SelectItem() {
  // Changes made by the code itself are skipped. SelectRows depends on this: the names its filters
  // compare with must not change while it is selecting.
  if (FBulkSelection) return;
  QTreeWidgetItem* current = ListView1->currentItem();
  // The current item can be one that was just deselected with Ctrl+click. The names are taken only
  // from a selected row, so the last ones stay in use for "select same name".
  if (current != nullptr && current->isSelected()) {
    FRememberedName = current->text(ColName);
    FRememberedKanjiName = current->text(ColKanjiName);
  }
  UpdateButtonStates();
}

void TMainForm::UpdateButtonStates() {
  const int n = ListView1->topLevelItemCount();
  const int s = ListView1->selectedItems().size();
  // One flag for each action, in the order of the brace lists below; a field moved here changes
  // what every one of those lists means.
  struct TState {
    bool Modify, Add, Delete, Unlock, SameKanji, SameName, All, None;
  } st{};
  FAllSelected = s == n;
  FNoneSelected = s == 0;
  // The cases overlap and the last match wins, so their order matters. In an empty list s and n
  // are both 0: the first two match and the second leaves only Add and "select all". With one row
  // that is selected, s == n matches first, but s == 1 overrides it and allows Modify. With 3 of 5
  // selected only the third applies.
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

void TMainForm::SelectRows(const std::function<bool(const QTreeWidgetItem*)>& Which, bool DeselectOthers) {
  // Selecting many rows would otherwise run the selection handler again and again. The button
  // states are brought up to date once, after the flag is cleared.
  FBulkSelection = true;
  ListView1->SelectRows(Which, true);
  if (DeselectOthers) ListView1->SelectRows([&](const QTreeWidgetItem* Row) { return !Which(Row); }, false);
  ListView1->setFocus();
  FBulkSelection = false;
  UpdateButtonStates();
}

void TMainForm::SelectAllRows() { SelectRows([](const QTreeWidgetItem*) { return true; }, true); }
// A filter that matches no row selects nothing; the pass over the others then deselects every row.
void TMainForm::DeselectAllRows() { SelectRows([](const QTreeWidgetItem*) { return false; }, true); }
void TMainForm::SelectSameKanjiName() {
  // Passing false adds the matching rows to the selection instead of replacing it. Names are
  // compared as whole strings, so if the remembered name is empty, the rows without a name are
  // matched.
  SelectRows([this](const QTreeWidgetItem* r) { return r->text(ColKanjiName) == FRememberedKanjiName; }, false);
}
void TMainForm::SelectSameName() {
  SelectRows([this](const QTreeWidgetItem* r) { return r->text(ColName) == FRememberedName; }, false);
}

castra::ui::TBoxText TMainForm::RemovalQuestion(const TRowKey& Row) const {
  return RowText(QStringLiteral("下記のユーザーを削除します、続けますか?"), Row);
}

castra::ui::TBoxText TMainForm::RowText(const QString& Head, const TRowKey& Row) const {
  // Measured in the font set for QMessageBox, since the padding lines up only in the font the text
  // is drawn with. The colons are added after the padding to form the column.
  const QStringList labels =
      AlignedLabels({QStringLiteral("ユーザー名(漢字)　　"), QStringLiteral("ユーザー名　　　　　"),
                     QStringLiteral("ログイン名　　　　　")},
                    QApplication::font("QMessageBox"));
  // The names are the server's: only theirs have invisible characters named.
  return castra::ui::TBoxText()
      .Own(Head + QStringLiteral("\n\n") + labels[0] + ":")
      .Outside(Row.KanjiName)
      .Own("\n" + labels[1] + ":")
      .Outside(Row.Name)
      .Own("\n" + labels[2] + ":")
      .Outside(Row.LoginName)
      .Own("\n\n");
}

std::vector<TMainForm::TRowKey> TMainForm::SelectedRows() const {
  // Walks the list from top to bottom, so the keys come in the order shown, and a removal asks in
  // that order. The keys are copies of the cell texts and stay usable when rows are removed or the
  // list is refilled.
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

void TMainForm::ExitClick() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) == TAnswer::Ok) {
    close();
  }
}

namespace {

std::vector<std::string> ToStd(const QStringList& List) {
  std::vector<std::string> out;
  for (const QString& s : List) out.push_back(s.toStdString());
  return out;
}

}  // namespace

void TMainForm::AddUser() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("ユーザーの追加を行います。続けますか?")) !=
      TAnswer::Ok)
    return;
  if (!UserForm->PrepareForNewUser()) {
    FOperations.Stop();  // the reading of the lists was stopped, or could not start
    return;
  }
  // A failure that stored nothing shows the editor again, with what was
  // typed, until the user is stored or the operator gives up.
  for (;;) {
    if (ShowEditor(*UserForm) != QDialog::Accepted) return;
    // Built anew in each round from what the editor holds now, with a new document, so nothing
    // from a refused attempt is left in the next one.
    TNewUser user;
    user.AutoUserID = UserForm->AutoUserIDGetChk->isChecked();
    user.SetPassword = UserForm->OverridePasswordChk->isChecked();
    user.Password = UserForm->PlainPasswordEdit->text().toStdString();
    user.Record.Doc = std::make_shared<pugi::xml_document>();
    UserForm->BuildNewUserDocument(*user.Record.Doc);
    user.Groups = ToStd(UserForm->RegisteredGroups());
    const TFlowResult<std::string> added = FFlows.AddUser(Runner(), user);
    if (Report(added, QStringLiteral("ユーザー情報登録中にエラーが発生しました。"), QString(), true)) {
      Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを追加しました。"));
      return;
    }
    // Ends the loop also when the outcome is uncertain: sending again could then store the user a
    // second time.
    if (!StoredNothing(added)) return;
  }
}

void TMainForm::ModifyUser() {
  const std::vector<TRowKey> rows = SelectedRows();
  if (rows.empty()) return;
  const TRowKey row = rows.front();
  // A change is kept from an earlier save of this user that stored nothing. Unless the operator
  // agrees to take it up again, it is dropped here; one kept for another user is left alone.
  if (FPending && FPending->UID == row.UID &&
      Dialogs().MessageBox(this, TBoxKind::Confirm, QString::fromUtf8(PendingQuestion)) != TAnswer::Ok) {
    FPending.reset();
  }
  // A save refused for another session's change opens the user again, at
  // whatever stamp it has now, with the typed change laid over it.
  std::string stamp = row.LastUpdate;
  while (ChangeUser(row.UID, stamp)) stamp.clear();
}

// One round of a change: open with lock, edit, save. True means that the save stored nothing, that
// the typed change is in FPending and that the caller should open the user again; false ends the
// change. An empty LastUpdate opens the user at its current stamp.
bool TMainForm::ChangeUser(const std::string& UID, const std::string& LastUpdate) {
  const QString sentence = QStringLiteral("ユーザー情報修正中にエラーが発生しました。");
  // The lock, the record and the lists, in one wait.
  TFlowResult<TOpenedUser> opened = FFlows.OpenUser(Runner(), UID, LastUpdate);
  // Shown before the outcome is checked, so notices from reading the lists appear even when the
  // opening failed.
  ShowNotices(this, opened.Value.Masters.Notices);
  if (!Report(opened, sentence)) return false;
  // From here the lock is held: every path below ends with its release.
  pugi::xml_node user = opened.Value.Record.User();
  // Points into FPending itself and must not be used after FPending is reset or assigned further
  // down.
  const TPendingChange* pending = FPending && FPending->UID == UID ? &*FPending : nullptr;
  // The user as the editor shows it, before the operator's edits: what
  // they are told from.
  pugi::xml_document shown;
  QStringList shownGroups;
  try {
    UserForm->LoadFromUserDocument(user, opened.Value.Masters, opened.Value.Groups);
    // The record is copied and sent through the editor and back, so anything the editor alone
    // writes differently is already in the baseline and does not count as an edit. The opened
    // record itself is not touched here.
    shown.reset(*opened.Value.Record.Doc);
    UserForm->WriteBackToUserDocument(shown.document_element().child("User"));
    shownGroups = UserForm->RegisteredGroups();
    if (pending != nullptr) {
      // The kept edits go onto a second copy, and shown stays without them. If a kept edit set the
      // section from A to B, shown still says A and the editor B, so the comparison at the next
      // save finds that edit again and it survives another refused save.
      pugi::xml_document merged;
      merged.reset(shown);
      QStringList groups = shownGroups;
      ApplyEdits(pending->Edits, merged.document_element().child("User"), groups);
      UserForm->LoadFromUserDocument(merged.document_element().child("User"), opened.Value.Masters, groups);
      // The password is no part of the merged document, so it is put back by hand, into both entry
      // fields so that they agree.
      UserForm->OverridePasswordChk->setChecked(pending->SetPassword);
      UserForm->PlainPasswordEdit->setText(pending->Password);
      UserForm->PlainPasswordEdit2->setText(pending->Password);
    }
  } catch (const std::exception& e) {
    // A record the editor cannot read ends the change; the lock goes
    // first, and its failure takes the place of this one.
    if (!Release(UID, "MODUSER", "006", sentence)) return false;
    // An outcome made up by hand, so that the exception takes the same way to the box and the log
    // as a failure of a flow.
    TFlowOutcome failed;
    failed.State = TFlowOutcome::TState::Failed;
    failed.Text = e.what();
    failed.LogLines.push_back("MODUSER:*EXCEPTION* " + failed.Text);
    Report(failed, sentence);
    return false;
  }
  UserForm->setWindowTitle(QStringLiteral("ユーザー情報修正"));
  UserForm->SetEditMode(TUserForm::TEditMode::Modify);
  QString comment;
  bool send = false;
  if (ShowEditor(*UserForm) == QDialog::Accepted) {
    for (;;) {
      // Starts from the comment kept with a pending change, if there is one. The loop is left only
      // by an accepted comment or by a Yes to discarding the change; any other answer asks for the
      // comment again.
      comment = pending != nullptr ? pending->Comment : QString();
      if (Dialogs().InputBox(this, QStringLiteral("修正コメント"), QStringLiteral("コメントを入れてください"), comment)) {
        // The comment goes into the user's history in CP932: a character
        // it cannot hold is refused here, and the comment asked again.
        if (castra::ui::RefuseOutsideCp932(this, QStringLiteral("修正コメント"), comment)) continue;
        send = true;
        break;
      }
      if (Dialogs().MessageBox(this, TBoxKind::WarningYesNo, QStringLiteral("修正内容を取り消して、終了しますか?")) ==
          TAnswer::Yes)
        break;
    }
  }
  if (!send) {
    // The operator ended the change: a change kept from before goes too.
    FPending.reset();
    Release(UID, "MODUSER", "006", sentence);
    return false;
  }
  TUserChange change;
  change.UID = UID;
  // In a repeated round the caller passes no stamp, so the one of the record just opened is sent.
  // In the first round it is the stamp the list showed.
  change.LastUpdate = LastUpdate.empty() ? opened.Value.Record.LastUpdate : LastUpdate;
  change.LogText = castra::client::DocumentText(comment.toStdString());
  // Writes the editor's values into the opened record, the one that is sent. shown must keep the
  // old values, because EditsOf compares the two below.
  UserForm->WriteBackToUserDocument(user);
  change.Record = opened.Value.Record;
  change.SetPassword = UserForm->OverridePasswordChk->isChecked();
  change.Password = UserForm->PlainPasswordEdit->text().toStdString();
  const QStringList groups = UserForm->RegisteredGroups();
  change.Groups = ToStd(groups);
  // What the operator changed, told before the save sets the password.
  TPendingChange typed{UID, EditsOf(shown.document_element().child("User"), user, shownGroups, groups),
                       change.SetPassword, UserForm->PlainPasswordEdit->text(), comment};
  // Password, record, groups and the release, in one wait.
  const TFlowOutcome saved = FFlows.SaveUser(Runner(), change);
  if (StoredNothing(saved)) {
    // Kept before the box: the next round lays it over the user as it is now.
    FPending = std::move(typed);
    // A conflict has its own explanation in place of the failure's reason. Either way the caller's
    // next round opens the user afresh and lays the kept change over it.
    if (IsConflict(saved)) {
      Report(saved, sentence, QString::fromUtf8(ConflictText));
    } else {
      Report(saved, sentence, QString(), true);
    }
    return true;
  }
  Report(saved, sentence, QString(), true);
  // Only a completed save drops the kept change. After a cancel or an uncertain failure, FPending
  // stays as it was before this round.
  if (saved.Done()) {
    FPending.reset();
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを修正しました。"));
  }
  return false;
}

void TMainForm::RemoveUsers() {
  const std::vector<TRowKey> rows = SelectedRows();
  if (rows.empty()) return;
  const QString sentence = QStringLiteral("ユーザー情報削除中にエラーが発生しました。");
  // Filled by reference, so the users already removed are known here however early RemoveRows
  // returns.
  std::vector<std::string> deleted;
  RemoveRows(rows, sentence, deleted);
  // A Cancel before anything more went out ends without the list's
  // reload: the users the server removed go from the list here. (A stopped
  // removal that may have been done reads the list after its notice.)
  FOperations.DropRemoved(*ListView1, ColUID, deleted);
}

// Takes the rows in order, holding each user's lock while the question about that user is open.
// Yes for A removes it and No for B releases it; "yes to all" for C removes C, and from D on each
// user is locked and removed in one call without a question. A failure or any other answer stops
// the run, but Deleted keeps those already done.
void TMainForm::RemoveRows(const std::vector<TRowKey>& Rows, const QString& Sentence, std::vector<std::string>& Deleted) {
  bool yesToAll = false;
  bool removed = false;  // a user removed here, not found gone
  // A user another operator removed is said to be gone, never that its
  // removal failed, and the removal goes on.
  const auto gone = [&](const TFlowOutcome& Outcome, const TRowKey& Row) {
    if (!Outcome.Gone) return false;
    castra::ui::TFlowReport how;
    how.Gone = RowText(QStringLiteral("下記のユーザーは既に削除されています。"), Row);
    FOperations.Report(Outcome, how);
    Deleted.push_back(Row.UID);
    return true;
  };
  for (const TRowKey& row : Rows) {
    if (yesToAll) {
      const TFlowOutcome both = FFlows.LockAndRemove(Runner(), row.UID, row.LastUpdate);
      if (gone(both, row)) continue;
      if (!Report(both, Sentence)) return;
      Deleted.push_back(row.UID);
      removed = true;
      continue;
    }
    const TFlowOutcome locked = FFlows.LockForRemoval(Runner(), row.UID, row.LastUpdate);
    if (gone(locked, row)) continue;
    if (!Report(locked, Sentence)) return;
    const TAnswer a = Dialogs().MessageBox(this, TBoxKind::Removal, RemovalQuestion(row));
    if (a == TAnswer::No) {
      // The user was locked before the question, so No has to give the lock back. If that fails,
      // the remaining users are not tried.
      if (!Release(row.UID, "REMUSER", "003", Sentence)) return;
      continue;
    }
    if (a != TAnswer::Yes && a != TAnswer::YesToAll) {
      Release(row.UID, "REMUSER", "003", Sentence);
      return;
    }
    yesToAll = a == TAnswer::YesToAll;
    if (!Report(FFlows.RemoveUser(Runner(), row.UID, row.LastUpdate), Sentence)) return;
    Deleted.push_back(row.UID);
    removed = true;
  }
  // Reached only when the loop ran to its end. It stays silent when every user was kept or had
  // already been removed by somebody else.
  if (removed) Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを削除しました。"));
}

void TMainForm::ForceUnlockUser() {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = nullptr;
  // Takes the topmost selected row by walking the list, not by relying on the order of
  // selectedItems(). As the selection is not empty, the walk finds a row.
  for (int i = 0; i < ListView1->topLevelItemCount() && row == nullptr; ++i) {
    if (ListView1->topLevelItem(i)->isSelected()) row = ListView1->topLevelItem(i);
  }
  // Judged by the flag from the last search, so a lock set since then is not seen until the list
  // is read again.
  if (!RowLocked(row)) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("選択されたデータはロックされていません"));
    return;
  }
  if (Dialogs().MessageBox(this, TBoxKind::WarningYesNo,
                           castra::ui::TBoxText()
                               .Own(QStringLiteral("下記のロックを強制解除します、続けますか?\n\nユーザー名(漢字)："))
                               .Outside(row->text(ColKanjiName))
                               .Own("\n" + QStringLiteral("ユーザー名　　　："))
                               .Outside(row->text(ColName))
                               .Own("\n" + QStringLiteral("ログイン名　　　："))
                               .Outside(row->text(ColLoginName))
                               .Own("\n\n")) != TAnswer::Yes)
    return;
  const TFlowOutcome unlocked = FFlows.ForceUnlock(Runner(), row->text(ColUID).toStdString());
  if (Report(unlocked, QStringLiteral("ユーザー情報修正中にエラーが発生しました。"))) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("アンロックしました。"));
  }
}

}  // namespace cadwin
