// Cadwin offscreen against the real server (USER, COUNTER and CONVERT on
// Firebird, SESSION): the search and its list limit, the add, modify,
// delete and unlock flows with their locks, the editor's checks, and the
// post-code search. After each flow the user documents are read back from
// the server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "support/SessionCalls.h"
#include "support/UserCalls.h"
#include "Clients/Cadwin/AddressListForm.h"
#include "Clients/Cadwin/MainForm.h"
#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "Clients/common/ui/CancelNotice.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/LostReply.h"
#include "support/RefusedWorkers.h"
#include "support/FirebirdScratch.h"
#include "support/KeyFocus.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;
using cadwin::TMainForm;
using cadwin::TUserForm;
using user_test::Fields;

namespace {

// The operator's own UID: the lock owner of every lock the program takes.
const char* const kOperator = "USER-OPERATOR";

// The texts of the boxes shown so far, one per line, for failure messages.
std::string Shown(const castra_test::ScriptedDialogs& D) { return D.Texts().join("\n").toStdString(); }

}  // namespace

class Cadwin : public ::testing::Test {
 protected:
  // Each test gets a server and databases of its own.
  void SetUp() override {
    try {
      StartServer();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    delete server_;
    server_ = nullptr;
    delete firebird_;
    firebird_ = nullptr;
  }
  static void StartServer() {
    firebird_ = new castra_test::FirebirdScratch();
    CastraServer::Options o;
    user_test::AddUserAndCounter(o, *firebird_);
    const std::string convert = firebird_->File("CONVERT.IB");
    if (castra_test::FirebirdScratch::DbInit(convert) != 0) throw std::runtime_error("castra-dbinit CONVERT");
    o.Settings["Class/Convert/AutoOnline"] = "True";
    o.Settings["Class/Convert/DatabaseFile"] = convert;
    o.Settings["Class/Convert/SessionPool"] = "2";
    server_ = new CastraServer(o);
    server_->Start();
    for (const char* m : {"USER", "COUNTER", "CONVERT", "SESSION"}) {
      if (!server_->WaitModule(m, "ONLINE")) throw std::runtime_error(std::string(m) + " offline\n" + server_->StderrText());
    }
  }

  // A form started as Farrow starts it, with a session of its own.
  std::unique_ptr<TMainForm> StartForm() {
    const std::string token = session_test::NewSession(*server_, {{"LoginName", "admin"}, {"UserUID", kOperator}});
    EXPECT_FALSE(token.empty());
    auto form = std::make_unique<TMainForm>();
    EXPECT_TRUE(form->FormCreate({"Cadwin", server_->Host(), std::to_string(server_->Port()), kOperator, token}));
    return form;
  }

  // A user stored directly on the server; its groups with UpdateUserGroup.
  static void StoreUser(const std::string& UID, const std::string& Login, const Fields& More = {},
                        const std::vector<std::string>& Groups = {}) {
    const kovel::Lines r =
        server_->Call(user_test::Request("CreateUser", {{"LogText", "seed"}}, {}, user_test::UserDoc(UID, Login, More)));
    ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::Outcome(r);
    if (Groups.empty()) return;
    kovel::Lines req;
    kovel::BuildCmdSkel2("USER", "UpdateUserGroup", req, {});
    kovel::AddRequestNode("UID", UID, req);
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node records = d.document_element().append_child("List").append_child("Records");
    for (const std::string& g : Groups) records.append_child("Group").text().set(g.c_str());
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(kovel::SaveLines(d))), "Success");
  }

  // The stored user document (GetUser) and the user's groups as the
  // server holds them.
  static pugi::xml_node StoredUser(pugi::xml_document& Doc, const std::string& UID) {
    const kovel::Lines r = server_->Call("USER", "GetUser", {{"UID", UID}});
    EXPECT_EQ(castra_test::ReplyResult(r), "Success") << user_test::Outcome(r);
    kovel::LoadLines(Doc, r);
    return Doc.document_element().child("Document").child("User");
  }
  static std::vector<std::string> StoredGroups(const std::string& UID) {
    std::vector<std::string> out;
    for (const Fields& row : user_test::Rows(server_->Call("USER", "ListGroupFromUser", {{"UID", UID}}, {"maxlist=1000"})))
      out.push_back(row.at(0).second);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string LockOf(const std::string& UID) {
    for (const Fields& row : user_test::Rows(server_->Call("USER", "SearchUser", {{"UID", UID}}))) {
      return user_test::Field(row, "LockInfo");
    }
    return "<no user>";
  }
  static std::string UIDOfLogin(const std::string& Login) {
    for (const Fields& row :
         user_test::Rows(server_->Call("USER", "SearchUser", {{"LoginName", Login}}, {"exact_name_match=yes"}))) {
      return user_test::Field(row, "UID");
    }
    return "";
  }

  // Selects the row of the user UID alone.
  static void SelectUser(TMainForm& Form, const std::string& UID) {
    Form.ListView1->clearSelection();
    for (int i = 0; i < Form.ListView1->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = Form.ListView1->topLevelItem(i);
      if (r->text(cadwin::ColUID).toStdString() == UID) {
        Form.ListView1->setCurrentItem(r);
        r->setSelected(true);
      }
    }
  }

  // The editor as the operator uses it: Fill types, then OK is pressed.
  static std::function<int(TUserForm&)> Operator(std::function<void(TUserForm&)> Fill) {
    return [Fill](TUserForm& Form) {
      Form.setResult(QDialog::Rejected);
      Fill(Form);
      Form.Button1Click();
      return Form.result();
    };
  }

  static castra_test::FirebirdScratch* firebird_;
  static CastraServer* server_;
};

castra_test::FirebirdScratch* Cadwin::firebird_ = nullptr;
CastraServer* Cadwin::server_ = nullptr;

TEST_F(Cadwin, SearchShowsTheRowsItGotAndSaysWhenTheServerCutTheList) {
  for (int i = 1; i <= 120; ++i) {
    char uid[32], login[32];
    std::snprintf(uid, sizeof uid, "USER-BULK-%03d", i);
    std::snprintf(login, sizeof login, "bulk%03d", i);
    StoreUser(uid, login, {{"Account/UserID", std::to_string(1000 + i)}, {"Account/KanjiName", "山田 太郎"}});
  }
  StoreUser("USER-LOCKED", "locked", {{"Account/Name", "held-name"}});
  ASSERT_EQ(castra_test::ReplyResult(server_->Call("USER", "LockUser", {{"UID", "USER-LOCKED"}, {"LockInfo", "other"}})),
            "Success");
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  // Before the first search only Add is on.
  EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);
  EXPECT_TRUE(form->AddAction->isEnabled());
  EXPECT_FALSE(form->ModifyAction->isEnabled());
  EXPECT_FALSE(form->DeleteAction->isEnabled());
  EXPECT_FALSE(form->UnlockAction->isEnabled());
  EXPECT_TRUE(form->SelectAllAction->isEnabled());

  // Every user: the server's limit of 50 rows, and the status bar says so.
  form->UpdateUserList();
  ASSERT_EQ(form->ListView1->topLevelItemCount(), 50) << Shown(dialogs);
  EXPECT_EQ(form->ListView1->ColumnTexts(cadwin::ColNo).first(), "0001");
  EXPECT_EQ(form->ListView1->ColumnTexts(cadwin::ColNo).last(), "0050");
  EXPECT_TRUE(form->StatusText().contains("50")) << form->StatusText().toStdString();
  EXPECT_TRUE(form->StatusText().contains(QStringLiteral("さらにあります")));
  EXPECT_FALSE(form->StatusText().contains("BreakList"));

  // A part of a name finds every name that holds it; a user ID typed with
  // blanks around it is sent without them.
  form->UserNameChk->click();
  EXPECT_FALSE(form->AllUserChk->isChecked());
  EXPECT_TRUE(form->UserNameEdit->isEnabled());
  form->UserNameEdit->setText("held");
  form->UpdateUserList();
  ASSERT_EQ(form->ListView1->topLevelItemCount(), 1);
  EXPECT_TRUE(form->StatusText().isEmpty());
  EXPECT_TRUE(TMainForm::RowLocked(form->ListView1->topLevelItem(0)));
  EXPECT_FALSE(form->ListView1->topLevelItem(0)->icon(cadwin::ColNo).isNull());
  EXPECT_EQ(form->ListView1->topLevelItem(0)->text(cadwin::ColAllowLogin), QStringLiteral("○"));

  form->AllUserChk->click();
  EXPECT_FALSE(form->UserNameChk->isChecked());
  EXPECT_FALSE(form->UserNameEdit->isEnabled());
  form->UserIDChk->click();
  form->UserIDEdit->setText("  1007 ");
  form->UpdateUserList();
  ASSERT_EQ(form->ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(form->ListView1->topLevelItem(0)->text(cadwin::ColLoginName), "bulk007");
  EXPECT_FALSE(TMainForm::RowLocked(form->ListView1->topLevelItem(0)));

  // Selection rules: one row selected turns every operation on.
  form->ListView1->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(form->ModifyAction->isEnabled());
  EXPECT_TRUE(form->UnlockAction->isEnabled());
  EXPECT_TRUE(dialogs.Boxes.empty()) << Shown(dialogs);
}

TEST_F(Cadwin, WithoutAThreadTheSearchAndTheAddSaySoAndTheEditorStaysShut) {
  // No thread for a wait: the search says so below its own sentence, and
  // an add says so for the lists its editor needs, which it then does
  // not open half read; nothing is read again after either.
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  int editors = 0;
  form->ShowEditor = [&](TUserForm&) {
    ++editors;
    return static_cast<int>(QDialog::Rejected);
  };
  {
    castra_test::RefusedWorkers refused;
    form->UpdateUserList();
    dialogs.Answers = {TAnswer::Ok};
    form->AddUser();
  }
  EXPECT_EQ(editors, 0);
  ASSERT_EQ(dialogs.Boxes.size(), 3u) << Shown(dialogs);
  const QString kit = QString::fromUtf8(castra::ui::NotStartedText) + "\n" +
                      QString::fromUtf8(castra::ui::NotStartedReason);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QStringLiteral("ユーザーリスト取得中にエラーが発生しました。\n") + kit))
      << Shown(dialogs);
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Confirm);
  EXPECT_TRUE(dialogs.Boxes[2].Text.startsWith(QStringLiteral("マスタ取得中にエラーが発生しました。\n") + kit))
      << Shown(dialogs);
  // With threads again the editor opens with the lists.
  dialogs.Answers = {TAnswer::Ok};
  form->AddUser();
  EXPECT_EQ(editors, 1) << Shown(dialogs);
}

TEST_F(Cadwin, ACriterionCP932CannotHoldOrTooLongIsRefusedAndTheListStays) {
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->UpdateUserList();
  const int listed = form->ListView1->topLevelItemCount();
  form->LoginNameChk->click();
  struct TCase {
    QString Typed;
    QString Line;  // the box's line that says why
    int At;        // its number
  } cases[] = {
      {QStringLiteral("Z€rich"), QStringLiteral("この文字では検索できません。"), 1},
      // Never cut: a criterion longer than the index holds is refused whole.
      {QString(256, 'z'), QStringLiteral("「LoginName」が長すぎます: 255 文字までです。"), 0},
  };
  for (const TCase& c : cases) {
    form->LoginNameEdit->setText(c.Typed);
    EXPECT_EQ(form->LoginNameEdit->text(), c.Typed);
    dialogs.Boxes.clear();
    form->UpdateUserList();
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << Shown(dialogs);
    EXPECT_EQ(dialogs.Boxes[0].Text.split('\n').value(c.At), c.Line);
    EXPECT_EQ(form->ListView1->topLevelItemCount(), listed);
  }
}

TEST_F(Cadwin, AddStoresTypedMarkupIntactWithAutomaticIDsAndGroups) {
  StoreUser("USER-EXISTING", "taken", {}, {"Old & Group"});
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  const QString address = QStringLiteral("東京都 <千代田区> \"1-1\" & 'A'");
  for (const char* login : {"newbie1", "newbie2"}) {
    form->ShowEditor = Operator([&](TUserForm& F) {
      EXPECT_EQ(F.windowTitle(), QStringLiteral("新規ユーザー情報"));
      EXPECT_TRUE(F.UIDEdit->text().startsWith("USER"));
      EXPECT_TRUE(F.CurrentAllGroupList->count() >= 1);
      F.AutoUserIDGetChk->setChecked(true);
      EXPECT_FALSE(F.UserIDEdit->isEnabled());
      F.LoginNameEdit->setText(login);
      F.PlainPasswordEdit->setText("pw&<1");
      F.PlainPasswordEdit2->setText("pw&<1");
      F.KanjiNameEdit->setText(QStringLiteral("新人 & <花子>"));
      F.AddressEdit->setText(address);
      F.EMailEdit->setText("a&b@example.jp");
      F.DepartmentCbx->setCurrentText("R&D <1>");
      F.EffectiveFromChk->setChecked(true);
      F.EffectiveFromDatePick->setDate(QDate(2026, 4, 1));
      F.MaxConcurrentSessionChk->setChecked(true);
      F.MaxConcurrentSessionSpin->setValue(2);
      const QList<QListWidgetItem*> old = F.CurrentAllGroupList->findItems("Old & Group", Qt::MatchExactly);
      ASSERT_EQ(old.size(), 1);
      old.first()->setSelected(true);
      F.RegisterGroupBtnClick();
      F.NewGroupNameEdit->setText("Night <shift> & co");
      F.RegisterNewGroupBtnClick();
      dialogs.Inputs = {"Notes_2"};
      F.AddAppFlagBtnClick();
    });
    dialogs.Answers = {TAnswer::Ok};
    form->AddAction->trigger();
  }
  ASSERT_EQ(dialogs.Texts().count(QStringLiteral("ユーザーを追加しました。")), 2) << Shown(dialogs);
  for (const auto& [login, userID] : {std::pair{"newbie1", "00001"}, std::pair{"newbie2", "00002"}}) {
    SCOPED_TRACE(login);
    const std::string uid = UIDOfLogin(login);
    ASSERT_FALSE(uid.empty());
    pugi::xml_document doc;
    pugi::xml_node user = StoredUser(doc, uid);
    EXPECT_EQ(std::string(user.child("Account").child("UserID").text().get()), userID);
    EXPECT_EQ(QString::fromUtf8(user.child("Account").child("Address").text().get()), address);
    EXPECT_EQ(QString::fromUtf8(user.child("Account").child("KanjiName").text().get()), QStringLiteral("新人 & <花子>"));
    EXPECT_EQ(std::string(user.child("Account").child("Department").text().get()), "R&D <1>");
    // The e-mail address travels escaped, as the clients read it.
    const std::string mail = user.child("Account").child("EMail").text().get();
    EXPECT_EQ(mail, kovel::XmtReplaceXMLText("a&b@example.jp", true));
    EXPECT_NE(mail, "a&b@example.jp");
    EXPECT_FALSE(std::string(user.child("Login").child("EncryptedPassword").text().get()).empty());
    EXPECT_EQ(std::string(user.child("Login").child("EffectiveFrom").text().get()).substr(0, 10), "2026/04/01");
    EXPECT_EQ(std::string(user.child("Login").child("MaxConcurrentSession").text().get()), "2");
    EXPECT_EQ(std::string(user.child("Permission").child("AllowLogin").text().get()), "Yes");
    EXPECT_EQ(std::string(user.child("Permission").child("Cadwin").text().get()), "No");
    EXPECT_EQ(std::string(user.child("Permission").child("Notes_2").text().get()), "No");
    EXPECT_EQ(StoredGroups(uid), (std::vector<std::string>{"Night <shift> & co", "Old & Group"}));
  }
  // The list was read again after each add.
  EXPECT_EQ(form->ListView1->topLevelItemCount(), 3);
}

TEST_F(Cadwin, TheEditorRefusesWhatCannotBeStored) {
  StoreUser("USER-TAKEN", "taken");
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  TUserForm& F = *form->UserForm;
  struct TCase {
    const char* Name;
    TUserForm::TEditMode Mode;
    std::function<void(TUserForm&)> Type;
    QString Refusal;  // "" : accepted
    // A box of the kit's own, in place of the input error's.
    TBoxKind Kind = TBoxKind::Error;
    bool InputError = true;
  };
  auto valid = [](TUserForm& U) {
    U.UserIDEdit->setText("77");
    U.LoginNameEdit->setText("fresh");
    U.PlainPasswordEdit->setText("secret");
    U.PlainPasswordEdit2->setText("secret");
  };
  const TCase cases[] = {
      {"all given", TUserForm::TEditMode::Add, valid, ""},
      {"no user ID", TUserForm::TEditMode::Add, [&](TUserForm& U) { valid(U); U.UserIDEdit->clear(); },
       QStringLiteral("UserID が指定されていません")},
      {"no login name", TUserForm::TEditMode::Add, [&](TUserForm& U) { valid(U); U.LoginNameEdit->clear(); },
       QStringLiteral("ログイン名が指定されていません")},
      {"passwords differ", TUserForm::TEditMode::Add,
       [&](TUserForm& U) { valid(U); U.PlainPasswordEdit2->setText("secreT"); }, QStringLiteral("パスワードが一致しません")},
      {"empty password override", TUserForm::TEditMode::Modify,
       [&](TUserForm& U) { valid(U); U.OverridePasswordChk->setChecked(true); U.PlainPasswordEdit->clear(); U.PlainPasswordEdit2->clear(); },
       QStringLiteral("パスワードが指定されていません")},
      {"login name taken", TUserForm::TEditMode::Add, [&](TUserForm& U) { valid(U); U.LoginNameEdit->setText("taken"); },
       QStringLiteral("登録済みのログイン名です、別のログイン名を指定してください")},
      {"login name taken, modify", TUserForm::TEditMode::Modify,
       [&](TUserForm& U) { valid(U); U.OverridePasswordChk->setChecked(false); U.LoginNameEdit->setText("taken"); }, ""},
      {"automatic ID in modify", TUserForm::TEditMode::Modify,
       [&](TUserForm& U) { valid(U); U.AutoUserIDGetChk->setChecked(true); },
       QStringLiteral("UserID の更新は手動で指定してください")},
      // A password pasted with its line end could never be typed again.
      {"a control character in the password", TUserForm::TEditMode::Add,
       [&](TUserForm& U) {
         valid(U);
         for (QLineEdit* e : {U.PlainPasswordEdit, U.PlainPasswordEdit2}) castra_test::Paste(e, "secret\n");
       },
       QStringLiteral("「ログインパスワード」に使えない文字があります: U+000A\n"
                      "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"),
       TBoxKind::Warning, false},
      // C1 controls are no characters of CP932 either: refused as controls.
      {"C1 control characters in the password", TUserForm::TEditMode::Add,
       [&](TUserForm& U) {
         valid(U);
         const QString pasted = QStringLiteral("sec") + QChar(0x9B) + "ret" + QChar(0x85);
         for (QLineEdit* e : {U.PlainPasswordEdit, U.PlainPasswordEdit2}) castra_test::Paste(e, pasted);
       },
       QStringLiteral("「ログインパスワード」に使えない文字があります: U+009B U+0085\n"
                      "タブや改行などの制御文字はパスワードに使えません。\n取り除いてから、もう一度操作してください。"),
       TBoxKind::Warning, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    F.PrepareForNewUser();
    F.SetEditMode(c.Mode);
    F.setResult(QDialog::Rejected);
    c.Type(F);
    F.Button1Click();
    if (c.Refusal.isEmpty()) {
      EXPECT_EQ(F.result(), QDialog::Accepted) << Shown(dialogs);
      EXPECT_TRUE(dialogs.Boxes.empty());
    } else {
      EXPECT_EQ(F.result(), QDialog::Rejected);
      ASSERT_EQ(dialogs.Boxes.size(), 1u);
      EXPECT_EQ(dialogs.Boxes[0].Kind, c.Kind);
      const QString head = c.InputError ? QStringLiteral("入力内容に間違いがあります。\n") : QString();
      EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(head + c.Refusal)) << dialogs.Boxes[0].Text.toStdString();
    }
  }

  // Flag names travel as element names: blanks, a leading digit and a
  // name already there (in any case) are refused.
  F.PrepareForNewUser();
  for (const char* bad : {"allowlogin", "my flag", "1st", "a<b"}) {
    SCOPED_TRACE(bad);
    dialogs.Boxes.clear();
    dialogs.Inputs = {bad};
    F.AddAppFlagBtnClick();
    ASSERT_EQ(dialogs.Boxes.size(), 2u);  // the input box, then the refusal
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Error);
  }
  EXPECT_EQ(F.FlagNames().size(), cadwin::BuiltInFlagCount);
  // The refusal says what a name may hold, and such names are taken: any
  // script's letters or "_" first, then digits, "-" and "." as well.
  EXPECT_TRUE(dialogs.Boxes[1].Text.contains(QStringLiteral("先頭は英字・かな・漢字などの文字か _")))
      << dialogs.Boxes[1].Text.toStdString();
  for (const char* good : {"通知フラグ", "_x1-2.3"}) {
    SCOPED_TRACE(good);
    dialogs.Boxes.clear();
    dialogs.Inputs = {QString::fromUtf8(good)};
    F.AddAppFlagBtnClick();
    EXPECT_EQ(dialogs.Boxes.size(), 1u) << Shown(dialogs);  // the input box alone
    EXPECT_TRUE(F.FlagNames().contains(QString::fromUtf8(good)));
  }
  F.PrepareForNewUser();
  // Removing a built-in flag: the descriptions follow the position.
  F.AppFlagCheckListBox->setCurrentRow(0);
  dialogs.Answers = {TAnswer::Ok};
  F.DelAppFlagBtnClick();
  EXPECT_EQ(F.FlagNames().first(), "AdminTask");
  F.AppFlagCheckListBox->setCurrentRow(1);
  EXPECT_EQ(F.AppFlagMemo->toPlainText(), QString::fromUtf8(cadwin::BuiltInFlag(1).Description));
}

TEST_F(Cadwin, ALoginNameCheckThatCouldNotStartOrGotNoReplyFindsNoWrongEntry) {
  // The add's check of the login name says what kept its answer away, below
  // the editor's own sentence, never that the entry is wrong; the editor
  // stays. Without a reply is without a reply, however it came: the reply
  // lost once the server answered, the request never taken by a server
  // that accepts and never answers (its command line unanswered), or no
  // server at all.
  castra_test::ScriptedDialogs dialogs;
  auto relay = std::make_unique<castra_test::TcpRelay>(server_->Host(), server_->Port());
  const std::string token = session_test::NewSession(*server_, {{"LoginName", "admin"}, {"UserUID", kOperator}});
  TMainForm form;
  ASSERT_TRUE(form.FormCreate({"Cadwin", "127.0.0.1", std::to_string(relay->Port()), kOperator, token}));
  TUserForm& F = *form.UserForm;
  const QString sentence = QStringLiteral("ログイン名の確認中にエラーが発生しました。");
  enum class TLoss { NoThread, ReplyLost, NeverAnswered, NoServer };
  struct TCase {
    const char* Name;
    TLoss Loss;
    TBoxKind Kind;
    QString Kit;      // the kit's line below the sentence
    QString Reason;   // the start of the line after it
  } cases[] = {
      {"no thread for it", TLoss::NoThread, TBoxKind::Error, QString::fromUtf8(castra::ui::NotStartedText),
       QString::fromUtf8(castra::ui::NotStartedReason)},
      {"its reply lost", TLoss::ReplyLost, TBoxKind::Warning, QString::fromUtf8(castra::ui::NoReplyNoticeText),
       "KOVELClient: "},
      {"a server that never answers", TLoss::NeverAnswered, TBoxKind::Warning,
       QString::fromUtf8(castra::ui::NoReplyNoticeText), "KOVELClient: SendMessage() error, result = -5"},
      // Last: the relay goes, and nothing listens at its port.
      {"no server", TLoss::NoServer, TBoxKind::Warning, QString::fromUtf8(castra::ui::NoReplyNoticeText),
       "could not open socket(client)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(F.PrepareForNewUser());
    F.setResult(QDialog::Rejected);
    F.UserIDEdit->setText("78");
    F.LoginNameEdit->setText("unchecked");
    for (QLineEdit* e : {F.PlainPasswordEdit, F.PlainPasswordEdit2}) e->setText("secret");
    dialogs.Boxes.clear();
    const kovel::TKOVELClientWaits waits = kovel::GetKOVELClientWaits();
    switch (c.Loss) {
      case TLoss::NoThread: {
        castra_test::RefusedWorkers refused;
        F.Button1Click();
        break;
      }
      case TLoss::ReplyLost: {
        castra_test::LostReply lost(*relay, *server_, false);
        relay->HoldReplies(true);
        F.Button1Click();
        EXPECT_TRUE(lost.Lost());
        break;
      }
      case TLoss::NeverAnswered: {
        // The server's answer to the command line is waited for 2 s, not a minute.
        kovel::TKOVELClientWaits shorter = waits;
        shorter.AnswerWaitMs = 2000;
        kovel::SetKOVELClientWaits(shorter);
        server_->Freeze();
        F.Button1Click();
        server_->Thaw();
        kovel::SetKOVELClientWaits(waits);
        break;
      }
      case TLoss::NoServer:
        relay.reset();
        F.Button1Click();
        break;
    }
    EXPECT_EQ(F.result(), QDialog::Rejected);
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << Shown(dialogs);
    EXPECT_EQ(dialogs.Boxes[0].Kind, c.Kind);
    const QStringList lines = dialogs.Boxes[0].Text.split('\n');
    ASSERT_EQ(lines.size(), 3) << Shown(dialogs);
    EXPECT_EQ(lines[0], sentence);
    EXPECT_EQ(lines[1], c.Kit);
    EXPECT_TRUE(lines[2].startsWith(c.Reason)) << Shown(dialogs);
  }
  EXPECT_EQ(UIDOfLogin("unchecked"), "") << "nothing was added";
}

TEST_F(Cadwin, EachTextIsKeptToWhatTheServerStoresAndARefusedSaveKeepsWhatWasTyped) {
  StoreUser("USER-OTHER", "other-login");
  StoreUser("USER-EDIT", "edit-login", {{"Account/UserID", "90"}, {"Account/Address", "Old"}});
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);

  // No text is cut. One longer than the server's index holds (255
  // characters) is refused at OK with the field and the limit, and the
  // editor stays with it, whole, until it fits; then the user is stored
  // whole. So is a password, which the user cannot see, past the bytes its
  // stored form holds (CP932, a double-byte character counting two).
  const QString password(91, QChar(0x30D1));  // "パ" x 91: 182 bytes
  struct TField {
    const char* Path;
    const char* Caption;  // as the refusal names it
    std::function<void(TUserForm&, int)> Type;  // that many characters
  };
  const TField fields[] = {
      {"Account/UserID", "ユーザーID", [](TUserForm& F, int N) { F.UserIDEdit->setText(QString(N, 'x')); }},
      {"Account/Name", "Name (アルファベット)", [](TUserForm& F, int N) { F.NameEdit->setText(QString(N, 'x')); }},
      {"Account/KanjiName", "名前 (漢字)",
       [](TUserForm& F, int N) { F.KanjiNameEdit->setText(QString(N, QChar(0x6F22))); }},  // "漢"
      {"Account/KanaName", "名前 (カナ)", [](TUserForm& F, int N) { F.KanaNameEdit->setText(QString(N, 'x')); }},
      {"Account/JobDescription", "役職・担当等",
       [](TUserForm& F, int N) { F.JobDescriptionEdit->setText(QString(N, 'x')); }},
      {"Account/Institution", "施設名", [](TUserForm& F, int N) { F.InstitutionEdit->setText(QString(N, 'x')); }},
      {"Account/Department", "所属部署",
       [](TUserForm& F, int N) { F.DepartmentCbx->setCurrentText(QString(N, 'x')); }},
      {"Account/Section", "所属セクション", [](TUserForm& F, int N) { F.SectionCbx->setCurrentText(QString(N, 'x')); }},
      {"Account/WebProxyAppServer", "Webコマンド用サーバー",
       [](TUserForm& F, int N) { F.WebProxySvrCbx->setCurrentText(QString(N, 'x')); }},
      {"Login/LoginName", "ログイン名(LoginName)", [](TUserForm& F, int N) { F.LoginNameEdit->setText(QString(N, 'x')); }},
  };
  // OK pressed while Field's text is too long: refused with its limit, and kept.
  auto refused = [&](TUserForm& F, const QString& Field, const QString& Holds) {
    dialogs.Boxes.clear();
    F.Button1Click();
    EXPECT_EQ(F.result(), QDialog::Rejected);
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << Shown(dialogs);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(dialogs.Boxes[0].Text, "「" + Field + "」が長すぎます: " + Holds +
                                         "。\n入力された文字列は受け付けられませんでした。\n"
                                         "短くしてから、もう一度操作してください。");
  };
  form->ShowEditor = Operator([&](TUserForm& F) {
    for (const TField& f : fields) f.Type(F, 255);
    for (QLineEdit* e : {F.PlainPasswordEdit, F.PlainPasswordEdit2}) e->setText("pw");
    for (const TField& f : fields) {
      SCOPED_TRACE(f.Path);
      f.Type(F, 256);
      refused(F, QString::fromUtf8(f.Caption), QStringLiteral("255 文字までです"));
      f.Type(F, 255);
    }
    for (const QString& pasted : {password + QChar(0x30D1), password + "xy", password + "x"}) {
      for (QLineEdit* e : {F.PlainPasswordEdit, F.PlainPasswordEdit2}) castra_test::Paste(e, pasted);
      if (pasted == password + "x") break;  // 183 bytes: taken
      refused(F, QStringLiteral("ログインパスワード"), QStringLiteral("CP932 で 183 バイトまでです (全角文字は 2 バイト)"));
      EXPECT_EQ(F.PlainPasswordEdit->text(), pasted) << "the password stays whole";
      EXPECT_TRUE(F.PlainPasswordEdit->hasFocus() || F.focusWidget() == F.PlainPasswordEdit);
    }
  });
  dialogs.Answers = {TAnswer::Ok};
  form->AddAction->trigger();
  ASSERT_TRUE(dialogs.Texts().contains(QStringLiteral("ユーザーを追加しました。"))) << Shown(dialogs);
  const std::string uid = UIDOfLogin(std::string(255, 'x'));
  ASSERT_FALSE(uid.empty());
  {
    pugi::xml_document doc;
    const pugi::xml_node user = StoredUser(doc, uid);
    for (const TField& f : fields) {
      const pugi::xml_node n = kovel::FindPath(doc, std::string("Document/User/") + f.Path);
      EXPECT_EQ(QString::fromUtf8(n.text().get()).size(), 255) << f.Path;
    }
    const auto encoded = castra::client::EncodeString({server_->Host(), server_->Port()}, (password + "x").toStdString());
    ASSERT_TRUE(encoded.Ok) << encoded.Error;
    EXPECT_EQ(std::string(user.child("Login").child("EncryptedPassword").text().get()), encoded.Value);
  }

  // The server refuses the add (another session took the login name after
  // the editor checked it): its reason is shown, and the editor comes back
  // with everything typed.
  dialogs.Boxes.clear();
  int rounds = 0;
  form->ShowEditor = [&](TUserForm& F) {
    ++rounds;
    F.setResult(QDialog::Rejected);
    if (rounds == 1) {
      F.UserIDEdit->setText("91");
      F.LoginNameEdit->setText("raced");
      F.OverridePasswordChk->setChecked(false);
      F.AddressEdit->setText(QStringLiteral("typed once"));
      F.Button1Click();
      StoreUser("USER-RACED", "raced");
    } else {
      EXPECT_EQ(F.LoginNameEdit->text(), "raced");
      EXPECT_EQ(F.AddressEdit->text(), QStringLiteral("typed once"));
      EXPECT_EQ(F.UserIDEdit->text(), "91");
      F.LoginNameEdit->setText("raced-2");
      F.Button1Click();
    }
    return F.result();
  };
  form->AddAction->trigger();
  EXPECT_EQ(rounds, 2) << Shown(dialogs);
  QStringList errors = dialogs.TextsOf(TBoxKind::Error);
  ASSERT_EQ(errors.size(), 1) << Shown(dialogs);
  // The box's text, then the server's reason on a line of its own.
  EXPECT_EQ(errors[0].section('\n', 0, 0), QStringLiteral("ユーザー情報登録中にエラーが発生しました。  (Cadwin-ADDUSER-003)"));
  EXPECT_FALSE(errors[0].section('\n', 1).isEmpty()) << "the server's reason";
  pugi::xml_document added;
  EXPECT_EQ(QString::fromUtf8(StoredUser(added, UIDOfLogin("raced-2")).child("Account").child("Address").text().get()),
            QStringLiteral("typed once"));

  // A change the server refuses (a login name another user has) comes back
  // the same way, laid over the user, and is stored once put right.
  form->UpdateUserList();
  SelectUser(*form, "USER-EDIT");
  dialogs.Boxes.clear();
  rounds = 0;
  form->ShowEditor = Operator([&](TUserForm& F) {
    if (++rounds == 1) {
      F.LoginNameEdit->setText("other-login");
      F.AddressEdit->setText(QStringLiteral("typed for the change"));
      return;
    }
    EXPECT_EQ(F.LoginNameEdit->text(), "other-login");
    EXPECT_EQ(F.AddressEdit->text(), QStringLiteral("typed for the change"));
    F.LoginNameEdit->setText("edit-login-2");
  });
  dialogs.Inputs = {QStringLiteral("一回目"), QStringLiteral("二回目")};
  form->ModifyAction->trigger();
  EXPECT_EQ(rounds, 2);
  errors = dialogs.TextsOf(TBoxKind::Error);
  ASSERT_EQ(errors.size(), 1) << Shown(dialogs);
  EXPECT_EQ(errors[0].section('\n', 0, 0), QStringLiteral("ユーザー情報修正中にエラーが発生しました。  (Cadwin-MODUSER-004)"));
  EXPECT_FALSE(errors[0].section('\n', 1).isEmpty()) << "the server's reason";
  pugi::xml_document changed;
  const pugi::xml_node user = StoredUser(changed, "USER-EDIT");
  EXPECT_EQ(std::string(user.child("Login").child("LoginName").text().get()), "edit-login-2");
  EXPECT_EQ(QString::fromUtf8(user.child("Account").child("Address").text().get()), QStringLiteral("typed for the change"));
  EXPECT_EQ(LockOf("USER-EDIT"), "");
}

TEST_F(Cadwin, ControlCharactersOfPastedTextAreDroppedAsInEveryProgram) {
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->ShowEditor = Operator([&](TUserForm& F) {
    F.UserIDEdit->setText("95");
    F.LoginNameEdit->setText("pasted");
    F.OverridePasswordChk->setChecked(false);
    castra_test::Paste(F.NameEdit, QStringLiteral("Ta\x7Fro\x7F"));
    castra_test::Paste(F.AddressEdit, QStringLiteral("\x7F" "1-2-3"));
    castra_test::Paste(F.NewGroupNameEdit, QStringLiteral("Sh\x7Fift"));
    F.RegisterNewGroupBtnClick();
  });
  dialogs.Answers = {TAnswer::Ok};
  form->AddAction->trigger();
  ASSERT_TRUE(dialogs.Texts().contains(QStringLiteral("ユーザーを追加しました。"))) << Shown(dialogs);
  const std::string uid = UIDOfLogin("pasted");
  pugi::xml_document doc;
  const pugi::xml_node account = StoredUser(doc, uid).child("Account");
  EXPECT_EQ(std::string(account.child("Name").text().get()), "Taro");
  EXPECT_EQ(std::string(account.child("Address").text().get()), "1-2-3");
  EXPECT_EQ(StoredGroups(uid), std::vector<std::string>{"Shift"});
}

TEST_F(Cadwin, TextsCP932CannotHoldAreRefusedBeforeAnythingIsSent) {
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  TUserForm& F = *form->UserForm;
  // A new user whose record holds such a character: OK names the field and
  // the characters, shows its tab, and no user is made.
  struct TCase {
    const char* Name;
    std::function<void(TUserForm&)> Type;
    QString Box;
    int Tab;
  };
  const TCase cases[] = {
      {"kanji name", [](TUserForm& U) { U.KanjiNameEdit->setText(QStringLiteral("TOWER-é-あ")); },
       QStringLiteral("「名前 (漢字)」に使えない文字があります: é"), 0},
      {"address", [](TUserForm& U) { U.AddressEdit->setText(QStringLiteral("Straße 1")); },
       QStringLiteral("「住所」に使えない文字があります: ß"), 1},
      {"department", [](TUserForm& U) { U.DepartmentCbx->setCurrentText(QStringLiteral("R&D €")); },
       QStringLiteral("「所属部署」に使えない文字があります: €"), 1},
      {"password", [](TUserForm& U) {
         U.PlainPasswordEdit->setText(QStringLiteral("pässword"));
         U.PlainPasswordEdit2->setText(QStringLiteral("pässword"));
       },
       QStringLiteral("「ログインパスワード」に使えない文字があります: ä"), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    int tab = -1;
    form->ShowEditor = Operator([&](TUserForm& U) {
      U.UserIDEdit->setText("90");
      U.LoginNameEdit->setText("cp932");
      U.PlainPasswordEdit->setText("secret");
      U.PlainPasswordEdit2->setText("secret");
      U.PageControl1->setCurrentIndex(3);
      c.Type(U);
    });
    dialogs.Answers = {TAnswer::Ok};
    form->AddUser();
    tab = F.PageControl1->currentIndex();
    ASSERT_EQ(dialogs.Boxes.size(), 2u) << Shown(dialogs);  // the add question, the refusal
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
    EXPECT_TRUE(dialogs.Boxes[1].Text.startsWith(c.Box)) << dialogs.Boxes[1].Text.toStdString();
    EXPECT_EQ(tab, c.Tab);
    EXPECT_EQ(UIDOfLogin("cp932"), "");
  }

  // Where they are typed: a new group and an application flag ("ë" is a
  // letter, so the flag name itself would pass).
  F.PrepareForNewUser();
  dialogs.Boxes.clear();
  F.NewGroupNameEdit->setText(QStringLiteral("Gruppe ë"));
  F.RegisterNewGroupBtnClick();
  EXPECT_TRUE(F.RegisteredGroups().isEmpty());
  dialogs.Inputs = {QStringLiteral("Fläg")};
  F.AddAppFlagBtnClick();
  EXPECT_FALSE(F.FlagNames().contains(QStringLiteral("Fläg")));
  ASSERT_EQ(dialogs.Boxes.size(), 3u);  // the group's refusal, the input box, the flag's refusal
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QStringLiteral("「新規グループ」に使えない文字があります: ë")));
  EXPECT_TRUE(dialogs.Boxes[2].Text.startsWith(QStringLiteral("「アプリケーションフラグ名」に使えない文字があります: ä")));

  // The comment of a change: refused, and asked again.
  StoreUser("USER-CP932", "cp932mod", {{"Account/UserID", "601"}});
  form->UpdateUserList();
  SelectUser(*form, "USER-CP932");
  form->ShowEditor = Operator([](TUserForm& U) { U.OverridePasswordChk->setChecked(false); });
  dialogs.Boxes.clear();
  dialogs.Inputs = {QStringLiteral("Korrektur für Tür"), QStringLiteral("修正しました")};
  form->ModifyUser();
  EXPECT_TRUE(dialogs.Texts().contains(QStringLiteral("ユーザーを修正しました。"))) << Shown(dialogs);
  EXPECT_TRUE(dialogs.Texts().join("|").contains(QStringLiteral("「修正コメント」に使えない文字があります: ü")))
      << Shown(dialogs);
  pugi::xml_document doc;
  QStringList comments;
  for (pugi::xml_node h : StoredUser(doc, "USER-CP932").child("History").child("List").children()) {
    comments << QString::fromStdString(kovel::XmtReplaceXMLText(h.child("Log").text().get(), false));
  }
  EXPECT_TRUE(comments.contains(QStringLiteral("修正しました"))) << comments.join("|").toStdString();
  EXPECT_FALSE(comments.join("").contains(QStringLiteral("Korrektur")));
}

TEST_F(Cadwin, TheFlagTabShowsItsStartTextUntilAFlagIsChosen) {
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  TUserForm& F = *form->UserForm;
  const QString start = QStringLiteral("ユーザーがログイン時に許可される\nアプリケーションを設定します。");
  F.PrepareForNewUser();
  ASSERT_TRUE(castra_test::ShowActive(&F));
  // Turning to the tab gives the list the focus, which makes its first
  // entry current without the user choosing it.
  F.PageControl1->setCurrentWidget(F.AppFlagCheckListBox->parentWidget());
  F.AppFlagCheckListBox->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(F.AppFlagCheckListBox->hasFocus());
  EXPECT_EQ(F.AppFlagMemo->toPlainText(), start);
  // A click on an entry shows its description.
  const QRect second = F.AppFlagCheckListBox->visualItemRect(F.AppFlagCheckListBox->item(1));
  QTest::mouseClick(F.AppFlagCheckListBox->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(F.AppFlagMemo->toPlainText(), QString::fromUtf8(cadwin::BuiltInFlag(1).Description));
  // The arrow keys choose too.
  QTest::keyClick(F.AppFlagCheckListBox, Qt::Key_Down);
  EXPECT_EQ(F.AppFlagMemo->toPlainText(), QString::fromUtf8(cadwin::BuiltInFlag(2).Description));
  F.hide();
  EXPECT_TRUE(dialogs.Boxes.empty()) << Shown(dialogs);
}

TEST_F(Cadwin, ModifyKeepsTheLockOnlyWhileEditingAndStoresWhatWasTyped) {
  std::vector<std::string> groups;
  for (int i = 1; i <= 60; ++i) groups.push_back("G&" + std::to_string(100 + i));
  StoreUser("USER-MOD", "mod",
            {{"Account/UserID", "501"},
             {"Account/EMail", kovel::XmtReplaceXMLText("x&y@example.jp", true)},
             {"Account/Address", "Old"},
             {"Permission/Cadwin", "yes"},
             {"Permission/Notes", "Yes"},
             {"Login/EffectiveFrom", "2025/01/02"}},
            groups);
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->UpdateUserList();
  // The stamp of a row read before a change (stamps have whole seconds,
  // so one taken here could still match).
  const std::string stale = "2000/01/01 00:00:00";

  // Cancelling the editor, and cancelling the comment (then Yes), send
  // nothing and leave no lock.
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "editor cancelled" : "comment cancelled");
    SelectUser(*form, "USER-MOD");
    form->ShowEditor = [&](TUserForm& F) {
      EXPECT_EQ(LockOf("USER-MOD"), kOperator);  // locked before the editor opened
      EXPECT_EQ(F.EMailEdit->text(), "x&y@example.jp");
      F.AddressEdit->setText("never stored");
      return way == 0 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    dialogs.Inputs = {""};
    dialogs.Answers = {TAnswer::Yes};
    dialogs.Boxes.clear();
    form->ModifyUser();
    EXPECT_EQ(LockOf("USER-MOD"), "");
    if (way == 1) {
      ASSERT_FALSE(dialogs.Boxes.empty());
      EXPECT_EQ(dialogs.Boxes.back().Text, QStringLiteral("修正内容を取り消して、終了しますか?"));
      EXPECT_EQ(dialogs.Boxes.back().Kind, TBoxKind::WarningYesNo);
    }
    pugi::xml_document doc;
    EXPECT_EQ(std::string(StoredUser(doc, "USER-MOD").child("Account").child("Address").text().get()), "Old");
    EXPECT_FALSE(dialogs.Texts().join("").contains(QStringLiteral("エラー"))) << Shown(dialogs);
  }

  // The change itself.
  SelectUser(*form, "USER-MOD");
  form->ShowEditor = Operator([&](TUserForm& F) {
    EXPECT_EQ(F.windowTitle(), QStringLiteral("ユーザー情報修正"));
    EXPECT_EQ(F.RegisterGroupList->count(), 60);
    EXPECT_TRUE(F.FlagChecked("AllowLogin"));
    EXPECT_FALSE(F.FlagChecked("Cadwin"));  // "yes" is not "Yes"
    EXPECT_EQ(F.FlagNames().value(8), "Notes");
    EXPECT_TRUE(F.FlagChecked("Notes"));
    EXPECT_TRUE(F.EffectiveFromChk->isChecked());
    EXPECT_EQ(F.EffectiveFromDatePick->date(), QDate(2025, 1, 2));
    EXPECT_FALSE(F.OverridePasswordChk->isChecked());
    F.AddressEdit->setText(QStringLiteral("大阪 <北区> & \"梅田\""));
    F.EMailEdit->setText("p&q@example.jp");
    F.NewGroupNameEdit->setText("G&161");
    F.RegisterNewGroupBtnClick();
  });
  dialogs.Inputs = {QStringLiteral("住所 & <変更>")};
  dialogs.Boxes.clear();
  form->ModifyAction->trigger();
  ASSERT_TRUE(dialogs.Texts().contains(QStringLiteral("ユーザーを修正しました。"))) << Shown(dialogs);
  EXPECT_EQ(LockOf("USER-MOD"), "");
  {
    pugi::xml_document doc;
    pugi::xml_node user = StoredUser(doc, "USER-MOD");
    EXPECT_EQ(QString::fromUtf8(user.child("Account").child("Address").text().get()),
              QStringLiteral("大阪 <北区> & \"梅田\""));
    EXPECT_EQ(std::string(user.child("Account").child("EMail").text().get()),
              kovel::XmtReplaceXMLText("p&q@example.jp", true));
    EXPECT_EQ(std::string(user.child("Permission").child("Cadwin").text().get()), "No");
    EXPECT_EQ(std::string(user.child("Permission").child("Notes").text().get()), "Yes");
    bool commented = false;
    for (pugi::xml_node h : user.child("History").child("List").children()) {
      commented |= kovel::XmtReplaceXMLText(h.child("Log").text().get(), false) == "住所 & <変更>";
    }
    EXPECT_TRUE(commented);
  }
  groups.push_back("G&161");
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(StoredGroups("USER-MOD"), groups);  // none of the 60 lost

  // A row read before that change: the lock is refused, nothing is left.
  form->ListView1->topLevelItem(0)->setText(cadwin::ColLastUpdate, QString::fromStdString(stale));
  SelectUser(*form, "USER-MOD");
  form->ShowEditor = [](TUserForm&) -> int {
    ADD_FAILURE() << "the editor opened without a lock";
    return QDialog::Rejected;
  };
  dialogs.Boxes.clear();
  form->ModifyUser();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("ユーザー情報修正中にエラーが発生しました。  (Cadwin-MODUSER-001)"));
  EXPECT_EQ(LockOf("USER-MOD"), "");
}

// Changes a stored record file by hand, as a site might: Edit gets the
// parsed User element.
void EditRecordFile(CastraServer& Server, const std::string& UID, const std::function<void(pugi::xml_node)>& Edit) {
  std::string folder;
  for (const Fields& row : user_test::Rows(Server.Call("USER", "SearchUser", {{"UID", UID}}))) {
    folder = user_test::Field(row, "DataFolder");
  }
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/" + UID + ".xml";
  pugi::xml_document doc;
  kovel::LoadBytes(doc, user_test::ReadFile(path));
  pugi::xml_node user = doc.document_element().child("User");
  ASSERT_TRUE(user) << path;
  Edit(user);
  castra_test::WriteFileBytes(path, kovel::SaveBytes(doc));
}

TEST_F(Cadwin, AnUnreadableRecordEndsTheChangeAndReleasesTheLock) {
  struct TCase {
    const char* UID;
    std::function<void(pugi::xml_node)> Edit;
    QString Says;  // in the box after the flow's sentence
  };
  const TCase cases[] = {
      {"USER-BADNUM", [](pugi::xml_node U) { U.child("Login").child("MaxConcurrentSession").text().set("two"); },
       QStringLiteral("'two'")},
      {"USER-BADDATE", [](pugi::xml_node U) { U.child("Login").append_child("ExpirationDate").text().set("31.12.2026"); },
       QStringLiteral("'31.12.2026'")},
      // Without its UID the user's groups cannot be listed: storing the
      // empty list would take the user out of every group.
      {"USER-NOUID", [](pugi::xml_node U) { U.child("Account").remove_child("UID"); },
       QStringLiteral("(Cadwin-MODUSER-007)")},
  };
  for (const TCase& c : cases) {
    StoreUser(c.UID, std::string("hand-") + c.UID, {{"Account/UserID", "1"}, {"Login/MaxConcurrentSession", "1"}},
              {"Keep"});
    EditRecordFile(*server_, c.UID, c.Edit);
  }
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->UpdateUserList();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.UID);
    SelectUser(*form, c.UID);
    form->ShowEditor = [](TUserForm&) -> int {
      ADD_FAILURE() << "the editor opened on an unreadable record";
      return QDialog::Rejected;
    };
    dialogs.Boxes.clear();
    form->ModifyUser();
    ASSERT_FALSE(dialogs.Boxes.empty());
    const QString last = dialogs.Boxes.back().Text;
    EXPECT_TRUE(last.startsWith(QStringLiteral("ユーザー情報修正中にエラーが発生しました。 "))) << Shown(dialogs);
    EXPECT_TRUE(last.contains(c.Says)) << Shown(dialogs);
    EXPECT_EQ(LockOf(c.UID), "");
    EXPECT_EQ(StoredGroups(c.UID), std::vector<std::string>{"Keep"});
  }
}

TEST_F(Cadwin, RemoveAsksPerUserAndReleasesEveryLockItDoesNotDelete) {
  struct TCase {
    const char* Name;
    std::deque<TAnswer> Answers;
    std::vector<std::string> Left;
    bool FinalMessage;
  };
  const TCase cases[] = {
      {"yes, no, yes", {TAnswer::Yes, TAnswer::No, TAnswer::Yes}, {"USER-R2"}, true},
      {"yes, then no to all", {TAnswer::Yes, TAnswer::NoToAll}, {"USER-R2", "USER-R3"}, false},
      {"yes to all", {TAnswer::YesToAll}, {}, true},
  };
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* uid : {"USER-R1", "USER-R2", "USER-R3"}) {
      // The name holds a DEL, which the question names.
      if (LockOf(uid) == "<no user>")
        StoreUser(uid, std::string("rm-") + uid, {{"Account/KanjiName", "削除\x7F太郎"}});
    }
    form->UpdateUserList();
    form->ListView1->ColumnClick(cadwin::ColUID);  // descending
    form->ListView1->ColumnClick(cadwin::ColUID);  // ascending
    form->SelectAllRows();
    ASSERT_EQ(form->ListView1->selectedItems().size(), 3);
    dialogs.Boxes.clear();
    dialogs.Answers = c.Answers;
    form->RemoveUsers();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
    // The three labels as written, their colons in one column of the box's font.
    const QStringList lines = dialogs.Boxes[0].Text.split('\n');
    ASSERT_GE(lines.size(), 5) << Shown(dialogs);
    EXPECT_EQ(lines[0], QStringLiteral("下記のユーザーを削除します、続けますか?"));
    const QFontMetricsF metrics(QApplication::font("QMessageBox"));
    const QString labels[] = {QStringLiteral("ユーザー名(漢字)　　"), QStringLiteral("ユーザー名　　　　　"),
                              QStringLiteral("ログイン名　　　　　")};
    qreal colon[3];
    for (int i = 0; i < 3; ++i) {
      const QString& line = lines[2 + i];
      EXPECT_TRUE(line.startsWith(labels[i])) << line.toStdString();
      const int at = line.indexOf(':');
      ASSERT_GT(at, 0) << line.toStdString();
      EXPECT_TRUE(line.mid(labels[i].size(), at - labels[i].size()).count(QChar(0x200A)) == at - labels[i].size())
          << "only hair spaces before the colon";
      colon[i] = metrics.horizontalAdvance(line.left(at));
    }
    const qreal hair = metrics.horizontalAdvance(QString(QChar(0x200A)));
    EXPECT_LE(std::abs(colon[0] - colon[1]), hair);
    EXPECT_LE(std::abs(colon[0] - colon[2]), hair);
    // Only the server's name has its invisible character named, never the
    // layout's hair spaces.
    EXPECT_EQ(lines[2].mid(lines[2].indexOf(':') + 1), QStringLiteral("削除U+007F太郎"));
    EXPECT_FALSE(dialogs.Boxes[0].Text.contains("U+200A")) << dialogs.Boxes[0].Text.toStdString();
    EXPECT_EQ(dialogs.Texts().contains(QStringLiteral("ユーザーを削除しました。")), c.FinalMessage) << Shown(dialogs);
    std::vector<std::string> left;
    for (const char* uid : {"USER-R1", "USER-R2", "USER-R3"}) {
      const std::string lock = LockOf(uid);
      if (lock == "<no user>") continue;
      left.push_back(uid);
      EXPECT_EQ(lock, "") << uid;
    }
    EXPECT_EQ(left, c.Left);
  }
}

TEST_F(Cadwin, AUserRemovedElsewhereIsSaidToBeGoneAndTheRemovalGoesOn) {
  // Another operator removes a user the list still shows: its removal here
  // asks nothing of it and says it is gone, never that the removal failed;
  // the other selected user is asked for and removed, and the list shows
  // what the server holds. The same with "yes to all" on the way.
  struct TCase {
    const char* Name;
    std::deque<TAnswer> Answers;
    bool GoneFirst;  // the user removed elsewhere comes first in the list
  } cases[] = {
      {"asked for each", {TAnswer::Yes}, false},
      {"yes to all", {TAnswer::YesToAll}, true},
  };
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string gone = c.GoneFirst ? "USER-G1" : "USER-G2", kept = c.GoneFirst ? "USER-G2" : "USER-G1";
    StoreUser("USER-G1", "gone-1", {{"Account/KanjiName", "消去 一郎"}});
    StoreUser("USER-G2", "gone-2", {{"Account/KanjiName", "消去 二郎"}});
    form->UpdateUserList();
    form->ListView1->ColumnClick(cadwin::ColUID);  // descending
    form->ListView1->ColumnClick(cadwin::ColUID);  // ascending
    form->ListView1->clearSelection();
    for (int i = 0; i < form->ListView1->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = form->ListView1->topLevelItem(i);
      item->setSelected(item->text(cadwin::ColUID).startsWith("USER-G"));
    }
    ASSERT_EQ(form->ListView1->selectedItems().size(), 2);
    ASSERT_EQ(castra_test::ReplyResult(server_->Call("USER", "DeleteUser", {{"UID", gone}})), "Success");
    dialogs.Boxes.clear();
    dialogs.Answers = c.Answers;
    form->DeleteAction->trigger();
    EXPECT_FALSE(dialogs.Texts().join("").contains(QStringLiteral("エラー"))) << Shown(dialogs);
    QStringList gonePart;
    for (const auto& box : dialogs.Boxes) {
      if (box.Text.startsWith(QStringLiteral("下記のユーザーは既に削除されています。"))) gonePart << box.Text;
      if (box.Kind == TBoxKind::Removal)
        EXPECT_FALSE(box.Text.contains(c.GoneFirst ? "gone-1" : "gone-2")) << "no question for the user gone";
    }
    ASSERT_EQ(gonePart.size(), 1) << Shown(dialogs);
    EXPECT_TRUE(gonePart[0].contains(QString::fromStdString(c.GoneFirst ? "gone-1" : "gone-2"))) << Shown(dialogs);
    EXPECT_EQ(LockOf(kept), "<no user>") << "the other user was removed";
    for (int i = 0; i < form->ListView1->topLevelItemCount(); ++i)
      EXPECT_FALSE(form->ListView1->topLevelItem(i)->text(cadwin::ColUID).startsWith("USER-G"));
  }
}

TEST_F(Cadwin, ACancelledRemovalDropsTheUsersItRemovedAndReloadsNothing) {
  for (const char* uid : {"USER-S1", "USER-S2", "USER-S3"}) StoreUser(uid, std::string("stop-") + uid, {});
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->UpdateUserList();
  const int listed = form->ListView1->topLevelItemCount();
  form->ListView1->ColumnClick(cadwin::ColUID);  // descending
  form->ListView1->ColumnClick(cadwin::ColUID);  // ascending
  form->ListView1->clearSelection();
  for (int i = 0; i < listed; ++i) {
    QTreeWidgetItem* item = form->ListView1->topLevelItem(i);
    item->setSelected(item->text(cadwin::ColUID).startsWith("USER-S"));
  }
  ASSERT_EQ(form->ListView1->selectedItems().size(), 3);
  // The first is removed; the server stops answering once the second's
  // question is answered, and Cancel ends that removal.
  int questions = 0;
  dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) {
    if (B.Kind == TBoxKind::Removal && ++questions == 2) server_->Freeze();
  };
  dialogs.Answers = {TAnswer::Yes, TAnswer::Yes};
  {
    castra_test::BusyCancel cancel([&] { return questions == 2; }, [] { server_->Thaw(); });
    form->DeleteAction->trigger();
    ASSERT_TRUE(cancel.Pressed()) << Shown(dialogs);
  }
  server_->Thaw();
  dialogs.WhileShown = nullptr;
  EXPECT_FALSE(dialogs.Texts().join("").contains(QStringLiteral("エラー"))) << Shown(dialogs);
  EXPECT_EQ(LockOf("USER-S1"), "<no user>");
  QStringList shown;
  for (int i = 0; i < form->ListView1->topLevelItemCount(); ++i) {
    const QString uid = form->ListView1->topLevelItem(i)->text(cadwin::ColUID);
    if (uid.startsWith("USER-S")) shown << uid;
  }
  // No reload: the removed row went here, the others stay as listed.
  EXPECT_EQ(shown, (QStringList{"USER-S2", "USER-S3"}));
  EXPECT_EQ(form->ListView1->topLevelItemCount(), listed - 1);
}

TEST_F(Cadwin, ForceUnlockClearsAnotherOperatorsLockAndSendsNothingForAnUnlockedRow) {
  StoreUser("USER-HELD", "held");
  StoreUser("USER-FREE", "free");
  ASSERT_EQ(castra_test::ReplyResult(server_->Call("USER", "LockUser", {{"UID", "USER-HELD"}, {"LockInfo", "other"}})),
            "Success");
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->UpdateUserList();
  SelectUser(*form, "USER-FREE");
  form->ForceUnlockUser();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("選択されたデータはロックされていません")});

  SelectUser(*form, "USER-HELD");
  dialogs.Boxes.clear();
  dialogs.Answers = {TAnswer::No};
  form->ForceUnlockUser();
  EXPECT_EQ(LockOf("USER-HELD"), "other");
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::WarningYesNo);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QStringLiteral("下記のロックを強制解除します、続けますか?")));
  dialogs.Answers = {TAnswer::Yes};
  form->ForceUnlockUser();
  EXPECT_EQ(LockOf("USER-HELD"), "");
  EXPECT_EQ(dialogs.Texts().last(), QStringLiteral("アンロックしました。"));
}

TEST_F(Cadwin, PostCodeSearchWarnsOnceWhenCutAndFillsTheChosenAddress) {
  for (int i = 0; i < 150; ++i) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("CONVERT", "UpdatePostCode", req, {});
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node pc = d.document_element().append_child("Document").append_child("PostCode");
    const std::string code7 = "100" + std::to_string(1000 + i);
    const std::pair<const char*, std::string> fields[] = {
        {"UID", "PC" + std::to_string(i)}, {"PostCode5", "100"}, {"PostCode7", code7},
        {"LongAddressName", "東京都千代田区" + std::to_string(i) + "番"}, {"LongAddressKana", "ﾄｳｷｮｳﾄ"}};
    for (const auto& [n, v] : fields) pc.append_child(n).text().set(v.c_str());
    ASSERT_EQ(castra_test::ReplyResult(server_->Call(kovel::SaveLines(d))), "Success");
  }
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  TUserForm& F = *form->UserForm;
  int shown = 0;
  F.ShowAddressList = [&](cadwin::TAddressListForm& L) {
    ++shown;
    if (L.ListView1->topLevelItemCount() == 0) return int(QDialog::Rejected);
    L.ListView1->topLevelItem(0)->setSelected(true);
    return int(QDialog::Accepted);
  };
  // A three-digit code: 150 hits, one warning, the first 100 listed.
  F.ZIPCodeEdit->setText(" 100 ");
  F.SearchZIPBtnClick();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("検索結果が 100 以上のため、それ以上は省略されます")});
  EXPECT_EQ(F.AddressListForm->ListView1->topLevelItemCount(), 100);
  EXPECT_EQ(F.ZIPCodeEdit->text(), "100-1000");
  EXPECT_EQ(F.AddressEdit->text(), QStringLiteral("東京都千代田区0番"));

  // A seven-digit code typed with a hyphen or a long-vowel mark.
  for (const QString& typed : {QStringLiteral("100-1042"), QStringLiteral("100ー1042")}) {
    dialogs.Boxes.clear();
    F.ZIPCodeEdit->setText(typed);
    F.SearchZIPBtnClick();
    EXPECT_TRUE(dialogs.Boxes.empty()) << Shown(dialogs);
    EXPECT_EQ(F.ZIPCodeEdit->text(), "100-1042");
    EXPECT_EQ(F.AddressEdit->text(), QStringLiteral("東京都千代田区42番"));
  }
  // An address part.
  F.AddressEdit->setText(QStringLiteral("千代田区149"));
  F.SearchAddressBtnClick();
  EXPECT_EQ(F.ZIPCodeEdit->text(), "100-1149");
  // Two words, with a full-width blank between them: in order, anything between.
  F.AddressEdit->setText(QStringLiteral(" 東京都　148番 "));
  F.SearchAddressBtnClick();
  EXPECT_EQ(F.ZIPCodeEdit->text(), "100-1148");
  // Empty fields ask for a text and send nothing.
  const int before = shown;
  dialogs.Boxes.clear();
  F.ZIPCodeEdit->clear();
  F.SearchZIPBtnClick();
  F.AddressEdit->clear();
  F.SearchAddressBtnClick();
  EXPECT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(shown, before);
}

TEST(CadwinRecord, DatesAndFlagNames) {
  struct TDate {
    const char* Text;
    QDate Want;  // invalid: refused
  };
  const TDate dates[] = {{"2026/04/01", QDate(2026, 4, 1)}, {"2026/4/1", QDate(2026, 4, 1)},
                         {"2026/04/01 10:00:00", QDate(2026, 4, 1)}, {"2026-04-01", QDate(2026, 4, 1)},
                         {"01/04/2026", QDate()}, {"2026/13/01", QDate()}, {"", QDate()}, {"tomorrow", QDate()}};
  for (const TDate& d : dates) {
    SCOPED_TRACE(d.Text);
    if (d.Want.isValid()) EXPECT_EQ(cadwin::ReadRecordDate(d.Text), d.Want);
    else EXPECT_THROW(cadwin::ReadRecordDate(d.Text), cadwin::EUserRecordError);
  }
  for (const char* good : {"Notes", "_x", "App.Flag-2", "利用者"}) EXPECT_TRUE(cadwin::IsFlagName(good)) << good;
  for (const char* bad : {"", "my flag", "2nd", "a:b", "a&b", "-x", " x"}) EXPECT_FALSE(cadwin::IsFlagName(bad)) << bad;
}

TEST_F(Cadwin, KeysActOnTheListAndNeverFromASearchField) {
  StoreUser("USER-KEY", "key", {{"Account/UserID", "9"}});
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->show();
  // A key reaches the window's shortcuts once the window is active again:
  // a busy box of a slow wait (a loaded machine) took the activation.
  auto active = [&] { return castra_test::Activate(form.get()); };
  ASSERT_TRUE(active());
  QTest::keyClick(form.get(), Qt::Key_F5);
  ASSERT_EQ(form->ListView1->topLevelItemCount(), 1);

  // Del typed in a search field edits the field: no question, nothing locked.
  ASSERT_TRUE(active());
  form->LoginNameChk->click();
  ASSERT_TRUE(castra_test::GiveFocus(form->LoginNameEdit));
  form->ListView1->topLevelItem(0)->setSelected(true);
  QTest::keyClick(form->LoginNameEdit, Qt::Key_Delete);
  EXPECT_TRUE(dialogs.Boxes.empty()) << Shown(dialogs);

  // Del on the list asks to remove the selected user; No keeps it.
  ASSERT_TRUE(castra_test::GiveFocus(form->ListView1));
  SelectUser(*form, "USER-KEY");
  dialogs.Answers = {TAnswer::No};
  QTest::keyClick(form->ListView1, Qt::Key_Delete);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Removal);
  EXPECT_EQ(LockOf("USER-KEY"), "");

  // Enter on the list opens the editor on the selected user.
  form->AllUserChk->click();
  form->UpdateUserList();
  ASSERT_TRUE(castra_test::GiveFocus(form->ListView1));
  SelectUser(*form, "USER-KEY");
  int opened = 0;
  form->ShowEditor = [&](TUserForm& F) {
    ++opened;
    EXPECT_EQ(F.LoginNameEdit->text(), "key");
    return int(QDialog::Rejected);
  };
  QTest::keyClick(form->ListView1, Qt::Key_Return);
  EXPECT_EQ(opened, 1);
  // Ctrl+N starts an add (its question, answered Cancel).
  ASSERT_TRUE(castra_test::GiveFocus(form->ListView1));
  dialogs.Boxes.clear();
  dialogs.Answers = {TAnswer::Cancel};
  ASSERT_TRUE(active());
  QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, QStringLiteral("ユーザーの追加を行います。続けますか?"));
}

TEST_F(Cadwin, EnterInTheEditableListsGoesOnWithTheTextShown) {
  StoreUser("USER-EAST", "east",
            {{"Account/UserID", "1"},
             {"Account/Department", "Sales"},
             {"Account/Section", "East"},
             {"Account/WebProxyAppServer", "web1"}},
            {"Day"});
  StoreUser("USER-WEST", "west",
            {{"Account/UserID", "2"},
             {"Account/Department", "Support"},
             {"Account/Section", "West"},
             {"Account/WebProxyAppServer", "web2"}},
            {"Night"});
  castra_test::ScriptedDialogs dialogs;
  auto form = StartForm();
  ASSERT_TRUE(form);
  form->show();
  // (A dialog counts as active for qWaitForWindowActive while its parent
  // window is: its own activation is waited for.)
  auto active = [](QWidget* W) { return castra_test::Activate(W, 30000); };
  // Reached with Tab, the text all selected, then Enter. (The window is
  // made active again first: a busy box of a slow wait on a loaded machine
  // may have taken the activation.)
  auto enterIn = [&](QComboBox* Combo, const QString& Text) {
    Combo->setEditText(Text);
    ASSERT_TRUE(active(Combo->window()));
    Combo->clearFocus();
    Combo->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(Combo->lineEdit()->selectedText(), Text);
    QTest::keyClick(Combo, Qt::Key_Return);
  };

  // The search: Enter in a list searches with the item shown, the one
  // after the first.
  const std::pair<QCheckBox*, QComboBox*> searches[] = {{form->DeptChk, form->DeptCbx},
                                                        {form->SectionChk, form->SectionCbx},
                                                        {form->WebProxySvrChk, form->WebProxySvrCbx},
                                                        {form->GroupChk, form->GroupCbx}};
  const QStringList west = {"Support", "West", "web2", "Night"};
  for (const auto& [check, combo] : searches) {
    SCOPED_TRACE(combo->objectName().toStdString());
    if (!form->AllUserChk->isChecked()) form->AllUserChk->click();
    check->click();
    ASSERT_EQ(combo->count(), 2) << "the list read for the criterion";
    ASSERT_TRUE(active(form.get()));
    const QString shown = combo->itemText(1);
    enterIn(combo, shown);
    EXPECT_EQ(combo->currentText(), shown);
    ASSERT_EQ(form->ListView1->topLevelItemCount(), 1) << Shown(dialogs);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(cadwin::ColUID), west.contains(shown) ? "USER-WEST" : "USER-EAST");
  }

  // The editor: Enter in each list saves the text it shows (another item,
  // a text the list does not hold, an item in other letters).
  struct TCase {
    const char* Element;
    QComboBox* TUserForm::*Combo;
    QString Shown;
  } cases[] = {{"Department", &TUserForm::DepartmentCbx, "Support"},
               {"Section", &TUserForm::SectionCbx, "North"},
               {"WebProxyAppServer", &TUserForm::WebProxySvrCbx, "WEB2"}};
  form->AllUserChk->click();
  ASSERT_TRUE(form->AllUserChk->isChecked());
  form->UpdateUserList();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    SelectUser(*form, "USER-EAST");
    form->ShowEditor = [&](TUserForm& F) {
      F.setResult(QDialog::Rejected);
      F.show();
      F.findChild<QTabWidget*>("PageControl1")->setCurrentWidget((F.*c.Combo)->parentWidget());
      enterIn(F.*c.Combo, c.Shown);
      F.hide();
      return F.result();
    };
    dialogs.Inputs = {QStringLiteral("Enter")};
    dialogs.Boxes.clear();
    form->ModifyAction->trigger();
    ASSERT_TRUE(dialogs.Texts().contains(QStringLiteral("ユーザーを修正しました。"))) << Shown(dialogs);
    pugi::xml_document doc;
    EXPECT_EQ(QString::fromUtf8(StoredUser(doc, "USER-EAST").child("Account").child(c.Element).text().get()), c.Shown);
  }
}

TEST_F(Cadwin, ACancelledSaveSaysWhatItLeftAndNeverThatItFailed) {
  StoreUser("USER-CANCEL", "cancel", {{"Account/UserID", "77"}, {"Account/Address", "Old"}});
  castra_test::ScriptedDialogs dialogs;
  // The program talks to the server through a relay that can hold the
  // server's replies: the request is carried out, its reply not read.
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  const std::string token = session_test::NewSession(*server_, {{"LoginName", "admin"}, {"UserUID", kOperator}});
  TMainForm form;
  ASSERT_TRUE(form.FormCreate({"Cadwin", "127.0.0.1", std::to_string(relay.Port()), kOperator, token}));
  form.UpdateUserList();
  auto address = [&] {
    pugi::xml_document doc;
    return std::string(StoredUser(doc, "USER-CANCEL").child("Account").child("Address").text().get());
  };
  auto modify = [&](const QString& Typed, const std::function<void()>& OnOK, castra_test::BusyCancel& Cancel) {
    SelectUser(form, "USER-CANCEL");
    form.ShowEditor = Operator([&, Typed](TUserForm& F) {
      F.OverridePasswordChk->setChecked(false);
      F.AddressEdit->setText(Typed);
      OnOK();
    });
    dialogs.Inputs = {QStringLiteral("止める")};
    dialogs.Boxes.clear();
    form.ModifyAction->trigger();
    EXPECT_TRUE(Cancel.Pressed()) << "no busy box with Cancel";
  };
  const QString comment = QStringLiteral("修正コメント|コメントを入れてください");

  // The server stops answering once OK is pressed: the save never reached
  // it, and the release that follows the Cancel finds it answering again.
  {
    bool frozen = false;  // not before OK: the opening may show a box too
    castra_test::BusyCancel cancel([&] { return frozen; }, [&] { server_->Thaw(); },
                                   QStringLiteral("ユーザー情報を保存しています..."));
    modify(
        QStringLiteral("never stored"),
        [&] {
          server_->Freeze();
          frozen = true;
        },
        cancel);
    EXPECT_EQ(cancel.Step(), QStringLiteral("ユーザー情報を保存しています..."));
  }
  EXPECT_EQ(dialogs.Texts(), QStringList{comment}) << Shown(dialogs);
  EXPECT_EQ(address(), "Old");
  EXPECT_EQ(LockOf("USER-CANCEL"), "");

  // The reply to the save held: the server stored it, the box says it may
  // have, never that it failed, and the lock still goes.
  const QString listed = form.ListView1->topLevelItem(0)->text(cadwin::ColLastUpdate);
  {
    castra_test::BusyCancel cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    modify(QStringLiteral("stored while held"), [&] { relay.HoldReplies(true); }, cancel);
  }
  ASSERT_EQ(dialogs.Boxes.size(), 2u) << Shown(dialogs);
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
  EXPECT_EQ(dialogs.Boxes[1].Text, QString::fromUtf8(castra::ui::MayHaveChangedText));
  EXPECT_EQ(address(), "stored while held");
  EXPECT_EQ(LockOf("USER-CANCEL"), "");
  // The list is read again after the notice: the row shows the stamp of
  // the save the server did.
  EXPECT_NE(form.ListView1->topLevelItem(0)->text(cadwin::ColLastUpdate), listed);
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);

  // Held again, and the server stops before the release: the box says the
  // lock may stay and how to end it. The server answers again while it
  // shows, for the list read after it. (Until now each release met a
  // server that answers, and had the program's own bound; this one can
  // only run out, so it is given a short one.)
  form.Flows().ReleaseBound = std::chrono::milliseconds(300);
  form.UpdateUserList();
  dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) {
    if (B.Kind != TBoxKind::Warning) return;
    server_->Thaw();
    relay.HoldReplies(false);
  };
  {
    castra_test::BusyCancel cancel([&] {
      if (!relay.WaitHeld(0)) return false;
      server_->Freeze();
      return true;
    });
    modify(QStringLiteral("stored, lock left"), [&] { relay.HoldReplies(true); }, cancel);
  }
  dialogs.WhileShown = nullptr;
  server_->Thaw();
  relay.HoldReplies(false);
  ASSERT_EQ(dialogs.Boxes.size(), 2u) << Shown(dialogs);
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
  EXPECT_EQ(dialogs.Boxes[1].Text,
            QString::fromUtf8(castra::ui::MayHaveChangedText) + "\n" + QString::fromUtf8(cadwin::LockLeftText));
  EXPECT_EQ(LockOf("USER-CANCEL"), kOperator);
  EXPECT_FALSE(dialogs.Texts().join("").contains(QStringLiteral("エラー"))) << Shown(dialogs);
  // What the box says ends it.
  form.UpdateUserList();
  SelectUser(form, "USER-CANCEL");
  dialogs.Answers = {TAnswer::Yes};
  form.UnlockAction->trigger();
  EXPECT_EQ(LockOf("USER-CANCEL"), "");

  // An add whose reply is held, stopped: the server stored the user, the
  // box says it may have, and the list read after it shows the user.
  dialogs.Boxes.clear();
  {
    castra_test::BusyCancel cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    form.ShowEditor = Operator([&](TUserForm& F) {
      F.UserIDEdit->setText("78");
      F.LoginNameEdit->setText("cancel-added");
      F.OverridePasswordChk->setChecked(false);
      relay.HoldRepliesAfter(1);  // the login name's check is answered, the add is not
    });
    dialogs.Answers = {TAnswer::Ok};
    form.AddAction->trigger();
    EXPECT_TRUE(cancel.Pressed()) << "no busy box with Cancel";
  }
  relay.HoldReplies(false);
  ASSERT_EQ(dialogs.Boxes.size(), 2u) << Shown(dialogs);
  EXPECT_EQ(dialogs.Boxes[1].Text, QString::fromUtf8(castra::ui::MayHaveChangedText));
  const std::string added = UIDOfLogin("cancel-added");
  ASSERT_FALSE(added.empty()) << "the server stored it";
  bool shown = false;
  for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
    shown = shown || form.ListView1->topLevelItem(i)->text(cadwin::ColUID).toStdString() == added;
  EXPECT_TRUE(shown) << "the list shows what the server holds";
}

TEST_F(Cadwin, AWriteWithoutAReplyAndWithoutCancelMayHaveBeenDoneAndTheListIsReadAgain) {
  StoreUser("USER-NOREPLY", "noreply", {{"Account/UserID", "81"}, {"Account/Address", "Old"}});
  StoreUser("USER-GONE", "gone", {{"Account/UserID", "82"}});
  castra_test::ScriptedDialogs dialogs;
  castra_test::TcpRelay relay(server_->Host(), server_->Port());
  const std::string token = session_test::NewSession(*server_, {{"LoginName", "admin"}, {"UserUID", kOperator}});
  TMainForm form;
  ASSERT_TRUE(form.FormCreate({"Cadwin", "127.0.0.1", std::to_string(relay.Port()), kOperator, token}));
  form.UpdateUserList();
  auto listed = [&](const char* UID) {
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i) {
      if (form.ListView1->topLevelItem(i)->text(cadwin::ColUID) == UID) return true;
    }
    return false;
  };
  struct TCase {
    const char* Name;
    std::function<void()> Act;  // the operation, its reply held at the write
    bool ServerStops;           // else the link breaks once the server answered
    std::function<void()> Check;  // what the server and the list hold afterwards
  };
  const TCase cases[] = {
      {"add, the server stopped",
       [&] {
         form.ShowEditor = Operator([&](TUserForm& F) {
           F.UserIDEdit->setText("83");
           F.LoginNameEdit->setText("noreply-new");
           F.OverridePasswordChk->setChecked(false);
           // The login name's check still gets its answer; the add does not.
           relay.HoldRepliesAfter(1);
         });
         dialogs.Answers = {TAnswer::Ok};
         form.AddAction->trigger();
       },
       true,
       [&] {
         const std::string uid = UIDOfLogin("noreply-new");
         ASSERT_FALSE(uid.empty()) << "the server stored it";
         EXPECT_TRUE(listed(uid.c_str())) << "the list was read again";
       }},
      {"modify, the link broke",
       [&] {
         SelectUser(form, "USER-NOREPLY");
         form.ShowEditor = Operator([&](TUserForm& F) {
           F.AddressEdit->setText(QStringLiteral("stored, no reply"));
           relay.HoldReplies(true);
         });
         dialogs.Inputs = {QStringLiteral("応答なし")};
         form.ModifyAction->trigger();
       },
       false,
       [&] {
         pugi::xml_document doc;
         EXPECT_EQ(std::string(StoredUser(doc, "USER-NOREPLY").child("Account").child("Address").text().get()),
                   "stored, no reply");
         EXPECT_EQ(LockOf("USER-NOREPLY"), "") << "the lock went in the same wait";
       }},
      {"delete, the link broke",
       [&] {
         SelectUser(form, "USER-GONE");
         // The reply is held from the question on (the loop's hook).
         dialogs.Answers = {TAnswer::Yes};
         form.DeleteAction->trigger();
       },
       false,
       [&] {
         EXPECT_EQ(LockOf("USER-GONE"), "<no user>");
         EXPECT_FALSE(listed("USER-GONE")) << "the list was read again";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    castra_test::LostReply lost(relay, *server_, c.ServerStops);
    // A removal's reply is held once its question shows. The warning shows
    // while the server answers again: the list is read after it.
    dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) {
      if (B.Kind == TBoxKind::Removal) relay.HoldReplies(true);
      lost.AnswerAtWarning(B);
    };
    c.Act();
    lost.Answer();
    dialogs.WhileShown = nullptr;
    ASSERT_TRUE(lost.Lost()) << "the reply was never held\n" << Shown(dialogs);
    EXPECT_TRUE(dialogs.TextsOf(TBoxKind::Error).empty()) << Shown(dialogs);
    const QStringList warnings = dialogs.TextsOf(TBoxKind::Warning);
    ASSERT_EQ(warnings.size(), 1) << Shown(dialogs);
    EXPECT_TRUE(castra_test::SaysNoReply(warnings[0]));
    c.Check();
  }
}

TEST_F(Cadwin, ASaveRefusedForAnotherSessionsChangeSaysWhyAndKeepsWhatWasTyped) {
  StoreUser("USER-TWICE", "twice", {{"Account/UserID", "5"}, {"Account/Address", "Old"}, {"Account/Tel", "000"}},
            {"Keep", "Drop"});
  castra_test::ScriptedDialogs dialogs;
  // Two sessions of one operator: the lock belongs to the operator's UID,
  // so both open the user.
  auto first = StartForm();
  auto second = StartForm();
  ASSERT_TRUE(first && second);
  for (TMainForm* f : {first.get(), second.get()}) {
    f->UpdateUserList();
    SelectUser(*f, "USER-TWICE");
  }
  second->ShowEditor = Operator([](TUserForm& F) { F.TelEdit->setText("111"); });
  int rounds = 0;
  first->ShowEditor = Operator([&](TUserForm& F) {
    ++rounds;
    if (rounds == 1) {
      F.AddressEdit->setText(QStringLiteral("typed by the first"));
      F.NewGroupNameEdit->setText("Added");
      F.RegisterNewGroupBtnClick();
      F.RegisterGroupList->clearSelection();
      for (int i = 0; i < F.RegisterGroupList->count(); ++i) {
        if (F.RegisterGroupList->item(i)->text() == "Drop") F.RegisterGroupList->item(i)->setSelected(true);
      }
      F.RejectGroupBtnClick();
      // Meanwhile the other session changes the user and saves, in a later
      // second than the stamp read here (stamps have whole seconds).
      const QString read = first->ListView1->topLevelItem(0)->text(cadwin::ColLastUpdate);
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) > read; }, 5000))
          << "the list's stamp " << read.toStdString();
      second->ModifyUser();
      return;
    }
    // Opened again: the user as the other session left it, with what was
    // typed here laid over it.
    EXPECT_EQ(F.AddressEdit->text(), QStringLiteral("typed by the first"));
    EXPECT_EQ(F.TelEdit->text(), "111");
    QStringList groups = F.RegisteredGroups();
    groups.sort();
    EXPECT_EQ(groups, (QStringList{"Added", "Keep"}));
  });
  dialogs.Inputs = {QStringLiteral("二つ目"), QStringLiteral("一つ目"), QStringLiteral("一つ目、再び")};
  first->ModifyUser();
  EXPECT_EQ(rounds, 2);
  const QString refused = QStringLiteral("ユーザー情報修正中にエラーが発生しました。  (Cadwin-MODUSER-004)\n") +
                          QString::fromUtf8(cadwin::ConflictText);
  const QStringList errors = dialogs.TextsOf(TBoxKind::Error);
  ASSERT_EQ(errors.size(), 1) << Shown(dialogs);
  EXPECT_EQ(errors[0], refused);
  EXPECT_EQ(dialogs.Texts().last(), QStringLiteral("ユーザーを修正しました。"));
  pugi::xml_document doc;
  const pugi::xml_node user = StoredUser(doc, "USER-TWICE");
  EXPECT_EQ(QString::fromUtf8(user.child("Account").child("Address").text().get()), QStringLiteral("typed by the first"));
  EXPECT_EQ(std::string(user.child("Account").child("Tel").text().get()), "111") << "the other session's change stays";
  EXPECT_EQ(StoredGroups("USER-TWICE"), (std::vector<std::string>{"Added", "Keep"}));
  EXPECT_EQ(LockOf("USER-TWICE"), "");
}

TEST(CadwinRecord, TypedEditsLaidOverAnotherSessionsChangeKeepBoth) {
  auto user = [](pugi::xml_document& D, const char* Xml) {
    EXPECT_TRUE(D.load_string(Xml));
    return D.child("User");
  };
  pugi::xml_document shown, edited, fresh;
  const pugi::xml_node s = user(shown,
                                "<User><Account><Name>A</Name><Tel>1</Tel></Account><Login><LoginName>a</LoginName>"
                                "</Login><Permission><AllowLogin>Yes</AllowLogin><Notes>Yes</Notes></Permission></User>");
  const pugi::xml_node e = user(edited,
                                "<User><Account><Name>B</Name><Tel>1</Tel></Account><Login><LoginName>a</LoginName>"
                                "</Login><Permission><AllowLogin>No</AllowLogin><Extra>Yes</Extra></Permission></User>");
  const pugi::xml_node f = user(fresh,
                                "<User><Account><Name>A</Name><Tel>2</Tel></Account><Login><LoginName>z</LoginName>"
                                "</Login><Permission><AllowLogin>Yes</AllowLogin><Notes>Yes</Notes><Other>Yes</Other>"
                                "</Permission></User>");
  const cadwin::TUserEdits edits = cadwin::EditsOf(s, e, {"G1", "G2"}, {"G1", "G3"});
  QStringList groups{"g2", "G4", "G1"};
  cadwin::ApplyEdits(edits, f, groups);
  EXPECT_STREQ(f.child("Account").child("Name").text().get(), "B");   // typed
  EXPECT_STREQ(f.child("Account").child("Tel").text().get(), "2");    // the other's
  EXPECT_STREQ(f.child("Login").child("LoginName").text().get(), "z");
  std::vector<std::string> flags;
  for (pugi::xml_node c : f.child("Permission").children()) flags.push_back(std::string(c.name()) + "=" + c.text().get());
  EXPECT_EQ(flags, (std::vector<std::string>{"AllowLogin=No", "Other=Yes", "Extra=Yes"}));
  EXPECT_EQ(groups, (QStringList{"G4", "G1", "G3"}));
}
