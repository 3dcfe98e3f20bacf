#include "Clients/Setlow/AdminUserForm.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "Clients/Setlow/LocalLink.h"
#include "Clients/Setlow/PageParts.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/TypedText.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/UserFields.h"
#include "kovel/KOVELCancel.h"

namespace setlow {

using castra::ui::Dialogs;
using castra::ui::TBoxKind;

std::string AdminUserDocument(const std::string& LoginName, const std::string& EncryptedPassword) {
  pugi::xml_document doc;
  pugi::xml_node user = doc.append_child("Document").append_child("User");
  auto add = [](pugi::xml_node Parent, const char* Name, const std::string& Text = std::string()) {
    Parent.append_child(Name).text().set(Text.c_str());
  };
  pugi::xml_node account = user.append_child("Account");
  add(account, "UID");
  add(account, "UserID", "ADMIN");
  add(account, "ReferenceID");
  add(account, "Name", LoginName);
  add(account, "KanjiName", "管理者アカウント");
  add(account, "KanaName", "Admin user");
  for (const char* n : {"ZIPCode", "Address", "Tel", "Tel2", "EMail", "MailCommandReply"}) add(account, n);
  add(account, "JobDescription", "システム管理者");
  for (const char* n : {"Department", "Section", "Institution", "WebProxyAppServer", "Partition"}) add(account, n);
  pugi::xml_node permission = user.append_child("Permission");
  for (const char* n : {"AdminTask", "AllowLogin", "Cadwin", "Vesper", "Ortley", "Pellam", "Mulgrave", "WebLogin"})
    add(permission, n, "Yes");
  pugi::xml_node login = user.append_child("Login");
  add(login, "LoginName", LoginName);
  add(login, "EncryptedPassword", EncryptedPassword);
  for (const char* n : {"LastLoginTimeStamp", "LastLogoutTimeStamp", "EffectiveFrom", "ExpirationDate"}) add(login, n);
  add(login, "MaxConcurrentSession", "1");
  user.append_child("History").append_child("List");
  std::ostringstream text;
  doc.document_element().print(text, "", pugi::format_raw);
  return text.str();
}

TAdminUserForm::TAdminUserForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("AdminUserForm"));
  NewUserLabel = new QLabel(QStringLiteral("新規の管理者アカウントを登録してください"), this);
  NewUserLabel->setObjectName(QStringLiteral("NewUserLabel"));
  AdminUserLabel = new QLabel(QStringLiteral("管理者ユーザー名："), this);
  AdminPassLabel = new QLabel(QStringLiteral("パスワード："), this);
  AdminPassLabel2 = new QLabel(QStringLiteral("パスワード(再入力)："), this);
  NewUserEdit = new QLineEdit(QStringLiteral("admin"), this);
  NewUserEdit->setObjectName(QStringLiteral("NewUserEdit"));
  NewPasswordEdit = new QLineEdit(this);
  NewPasswordEdit->setObjectName(QStringLiteral("NewPasswordEdit"));
  NewPasswordEdit2 = new QLineEdit(this);
  NewPasswordEdit2->setObjectName(QStringLiteral("NewPasswordEdit2"));
  // A name longer than the server's user index stores, or a password
  // too long for its stored form, is refused at "登録", never cut.
  for (QLineEdit* e : {NewPasswordEdit, NewPasswordEdit2}) MaskPassword(e);
  RegistUserButton = PageButton("RegistUserButton", QStringLiteral("登録"), this);
  UserExistsLabel = new QLabel(QStringLiteral("既にアカウントは登録されています。[次へ] を押してください。"), this);
  UserExistsLabel->setObjectName(QStringLiteral("UserExistsLabel"));
  CountStateLabel = new QLabel(this);
  CountStateLabel->setObjectName(QStringLiteral("CountStateLabel"));
  CountStateLabel->setWordWrap(true);
  CountStateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  RecountButton = PageButton("RecountButton", QStringLiteral("再確認"), this);
  GoButton = PageButton("GoButton", QStringLiteral("次へ"), this);
  AbortButton = PageButton("AbortButton", QStringLiteral("中止"), this);
  AdminUserLabel->setBuddy(NewUserEdit);
  AdminPassLabel->setBuddy(NewPasswordEdit);
  AdminPassLabel2->setBuddy(NewPasswordEdit2);

  auto* grid = new QGridLayout;
  grid->addWidget(NewUserLabel, 0, 0, 1, 2);
  grid->addWidget(AdminUserLabel, 1, 0);
  grid->addWidget(NewUserEdit, 1, 1);
  grid->addWidget(AdminPassLabel, 2, 0);
  grid->addWidget(NewPasswordEdit, 2, 1);
  grid->addWidget(AdminPassLabel2, 3, 0);
  grid->addWidget(NewPasswordEdit2, 3, 1);
  grid->addWidget(RegistUserButton, 4, 1, Qt::AlignRight);
  grid->addWidget(UserExistsLabel, 5, 0, 1, 2);
  grid->addWidget(CountStateLabel, 6, 0, 1, 2);
  grid->addWidget(RecountButton, 7, 1, Qt::AlignRight);
  grid->setRowStretch(8, 1);
  LayOutPage(this, grid, {AbortButton, GoButton});
  // Room for the longest note of a count that could not be had.
  CountStateLabel->setText(NotCountedText(castra::ui::TBoxText().Own(QStringLiteral("\n\n"))));
  SetUpPage(this, QStringLiteral("管理者アカウント設定"));
  setTabOrder(NewUserEdit, NewPasswordEdit);
  setTabOrder(NewPasswordEdit, NewPasswordEdit2);
  setTabOrder(NewPasswordEdit2, RegistUserButton);

  connect(RegistUserButton, &QPushButton::clicked, this, &TAdminUserForm::RegistUserButtonClick);
  connect(RecountButton, &QPushButton::clicked, this, &TAdminUserForm::RecountButtonClick);
  connect(GoButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(AbortButton, &QPushButton::clicked, this, &QDialog::reject);
  NewPasswordEdit2->installEventFilter(this);
  FormCreate();
}

bool TAdminUserForm::Registering() const { return RegistUserButton->isEnabled(); }

TAdminAccount TAdminUserForm::Account() const {
  if (FRegistered) return TAdminAccount::Registered;
  return FState == TState::GoOn ? TAdminAccount::Listed : TAdminAccount::NotKnown;
}

void TAdminUserForm::SetState(TState State) {
  FState = State;
  const bool reg = State == TState::Register;
  for (QWidget* w : std::initializer_list<QWidget*>{NewUserLabel, NewUserEdit, AdminUserLabel, AdminPassLabel,
                                                    AdminPassLabel2, NewPasswordEdit, NewPasswordEdit2,
                                                    RegistUserButton})
    w->setEnabled(reg);
  // Users exist only where the server listed them.
  UserExistsLabel->setVisible(State != TState::NotCounted);
  UserExistsLabel->setEnabled(State == TState::GoOn);
  CountStateLabel->setVisible(State == TState::NotCounted);
  RecountButton->setVisible(State == TState::NotCounted);
  GoButton->setEnabled(!reg);
  GoButton->setDefault(!reg);
  if (reg) {
    NewPasswordEdit->setFocus();
  } else {
    GoButton->setFocus();
  }
}

void TAdminUserForm::FormCreate() { ShowCount(CountUsers()); }

void TAdminUserForm::RecountButtonClick() {
  if (FState == TState::NotCounted) ShowCount(CountUsers());
}

void TAdminUserForm::ShowCount(const TUserCount& Count) {
  if (Count.Counted()) {
    SetState(*Count.Users == 0 ? TState::Register : TState::GoOn);
    return;
  }
  // Not known, even after a registration that may have been done: the
  // page says so, registers nothing and lets the wizard go on.
  CountStateLabel->setText(NotCountedText(Count.Why));
  SetState(TState::NotCounted);
}

namespace {

// The first sentence of what is said of a count that could not be had.
QString NotCountedSentence() { return QStringLiteral("サーバーに登録されているユーザーを確認できませんでした。"); }

}  // namespace

QString NotCountedText(const castra::ui::TBoxText& Why) {
  return NotCountedSentence() + QLatin1Char('\n') + Why.Shown() +
         QStringLiteral("\n管理者アカウントが登録されているかどうか分からないため、登録できません。\n"
                        "[再確認] で確認しなおすか、[次へ] で登録せずに進んでください。");
}

TUserCount TAdminUserForm::CountUsers(bool AfterWrite) {
  using castra::ui::TRequestRunner;
  castra::client::TRequestResult<std::vector<std::string>> users;
  std::string why;
  const TRequestRunner::TOutcome ran = TRequestRunner::Of(this).TryRun(
      [&] {
        std::optional<kovel::TKOVELBoundedScope> bounded;
        if (AfterWrite) bounded.emplace(LookBound);
        users = castra::client::ListUserUIDs(LocalLink());
      },
      why, !AfterWrite);
  TUserCount count;
  switch (ran) {
    case TRequestRunner::TOutcome::NotStarted: {
      Log("CountUsers:*ERROR* SearchUser was not sent: " + why);
      count.Why.Own(QString::fromUtf8(castra::ui::NotStartedText) + QStringLiteral("\n"))
          .Outside(QString::fromStdString(why));
      castra::ui::TBoxText box;
      box.Own(NotCountedSentence() + QLatin1Char('\n') + count.Why.Shown());
      Dialogs().MessageBox(this, TBoxKind::Error, box);
      return count;
    }
    case TRequestRunner::TOutcome::Busy:
      count.Why.Own(QStringLiteral("ほかの処理の実行中でした。"));
      return count;
    case TRequestRunner::TOutcome::Cancelled:
    case TRequestRunner::TOutcome::Done: break;
  }
  if (users.Ok) {
    count.Users = static_cast<int>(users.Value.size());
    return count;
  }
  // Stopped by the user: nothing to say but on the page. A look after a
  // write that ran out is no stop of the user's: the server did not answer.
  if (users.Cancelled() && !AfterWrite) {
    count.Why.Own(QString::fromUtf8(castra::ui::CancelledNoticeText));
    return count;
  }
  if (users.Answered) {
    count.Why.Outside(QString::fromStdString(users.ServerError.empty() ? users.Error : users.ServerError));
  } else if (users.Cancelled()) {
    // The look after a write ran out of its bound: no reply within it.
    count.Why.Own(QString::fromUtf8(castra::ui::NoReplyNoticeText));
  } else {
    count.Why.Own(QString::fromUtf8(castra::ui::NoReplyNoticeText) + QStringLiteral("\n"))
        .Outside(QString::fromStdString(users.Error));
  }
  // A look after a write that could not tell: no box stands in the way of
  // the notice just read; the page says it.
  if (users.Cancelled()) {
    Log("CountUsers:*ERROR* SearchUser got no reply within " + std::to_string(LookBound.count()) +
        " ms after the registration.");
    return count;
  }
  Log("CountUsers:*ERROR* SearchUser failed. " + users.Error);
  // What the server answered ("service not ready"), or that it does not run.
  Dialogs().MessageBox(this, TBoxKind::Error, ServerFailureBox(NotCountedSentence(), users));
  return count;
}

castra::client::TFlowOutcome TAdminUserForm::Register(const std::string& Login, const std::string& Password) {
  castra::client::TFlowOutcome out;
  // Each step's failure is logged in its own words and shown whole: no line of the flow's place.
  castra::ui::RunFlow(castra::ui::TRequestRunner::Of(this), out, "", [&](castra::ui::TFlowSteps& S) {
    S.Begin("EncodeString");
    auto encoded = castra::client::EncodeString(LocalLink(), Password);
    // An empty encoding would make an account that takes any password.
    if (encoded.Ok && encoded.Value.empty()) {
      encoded.Ok = false;
      encoded.Error = "the encoded password is empty";
    }
    // Never the password itself in the log.
    if (!S.Read(encoded, "パスワード文字列の変換に失敗しました", "EncodePassword:*ERROR* EncodeString failed. ")) return;
    S.Begin("CreateUser");
    S.Write(castra::client::CreateUser(LocalLink(), AdminUserDocument(Login, encoded.Value)),
            "管理者アカウントの登録に失敗しました。", "RegistUserButtonClick:*ERROR* CreateUser failed. ");
  });
  return out;
}

void TAdminUserForm::LookAfterRegistration() {
  // Users: Next. None: the registration did not run, and the page offers it
  // again. Not known: the page says so, with "再確認" and Next, and
  // registers nothing until a count tells.
  ShowCount(CountUsers(true));
}

void TAdminUserForm::RegistUserButtonClick() {
  if (!RegistUserButton->isEnabled()) return;
  // Typed or pasted: its control characters go, as from every typed text.
  const std::string login = castra::client::DocumentText(NewUserEdit->text().toStdString());
  if (login.empty()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ユーザー名を入力してください"));
    NewUserEdit->setFocus();
    return;
  }
  // The server keeps the name in CP932, and encodes the password from its
  // CP932 form: a character CP932 cannot hold would become "?", so that
  // every other such character would log in as well. The password is held
  // to the rule of every password that is set (a control character, then
  // CP932, then its stored form's bytes), and so is its second entry.
  if (castra::ui::RefuseOutsideCp932(this, {{NewUserEdit, QStringLiteral("管理者ユーザー名")}})) return;
  // Taken whole or not at all: a cut password would refuse the one typed.
  if (castra::ui::RefuseLongUserText(this, QStringLiteral("管理者ユーザー名"), QString::fromStdString(login))) {
    NewUserEdit->setFocus();
    return;
  }
  const std::pair<QLineEdit*, QString> passwords[] = {{NewPasswordEdit, QStringLiteral("パスワード")},
                                                      {NewPasswordEdit2, QStringLiteral("パスワード(再入力)")}};
  for (const auto& [edit, field] : passwords) {
    if (castra::ui::RefuseNewUserPassword(this, field, edit->text())) {
      edit->setFocus();
      return;
    }
  }
  if (NewPasswordEdit->text() != NewPasswordEdit2->text()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("パスワードが一致していません"));
    NewPasswordEdit->setFocus();
    return;
  }
  // An account without a password would accept any password.
  if (NewPasswordEdit->text().isEmpty()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("パスワードを入力してください"));
    NewPasswordEdit->setFocus();
    return;
  }
  const castra::client::TFlowOutcome registered = Register(login, NewPasswordEdit->text().toStdString());
  // A registration without its reply, stopped or not, is never "failed":
  // the account may well be there, and the page looks for it at once.
  castra::ui::TFlowReport how(QString(), QString(), [this] { LookAfterRegistration(); });
  how.Reason = true;  // a refusal says why, below the page's own sentence
  how.NotStarted = QStringLiteral("管理者アカウントの登録に失敗しました。");
  if (!castra::ui::Report(this, registered, how)) return;
  Log("RegistUserButtonClick: administrator " + login + " registered.");
  FRegistered = true;
  RegistUserButton->setEnabled(false);
  GoButton->setEnabled(true);
  GoButton->setDefault(true);
  GoButton->setFocus();
  Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("管理者アカウントを登録しました"));
  GoButton->setFocus();
}

bool TAdminUserForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == NewPasswordEdit2 && Event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      RegistUserButtonClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

}  // namespace setlow
