// The page that creates the first user, an administrator with every
// built-in permission, when the server holds none yet; when users exist
// (or the server does not answer) it only lets the wizard go on.
//
// Keys: the page opens on the first password field; Enter in the second
// registers; after a registration Next takes the focus and Enter goes on.
// Each field takes no more than the server's user index stores (the login
// name its characters, a password the bytes of its CP932 form). A login
// name or password holding a character CP932 cannot hold is refused before
// anything is sent. A refused registration says the server's reason on a
// line of its own. A registration that went out and got no
// reply, stopped by the user or not, is said to have maybe been done and
// the page looks for users at once; when that look cannot tell, the next
// "登録" looks first.
#pragma once

#include <QDialog>

#include <chrono>
#include <string>

#include "Clients/common/FlowOutcome.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace setlow {

// The user document sent with USER CreateUser for the login name and the
// encoded password, built with the XML writer: the XML text of
// Document/User with its Account, Permission, Login and History parts.
std::string AdminUserDocument(const std::string& LoginName, const std::string& EncryptedPassword);

class TAdminUserForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAdminUserForm(QWidget* Parent = nullptr);

  // The number of users the server lists; -1 when it does not answer
  // (after its box) or the wait was stopped. AfterWrite: the look after a
  // registration that may have been done, which has no Cancel of its own
  // (the user may have pressed one already) and ends within LookBound.
  int CountUsers(bool AfterWrite = false);
  void RegistUserButtonClick();
  bool Registering() const;

  static constexpr std::chrono::milliseconds LookBound{5000};

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormCreate();
  void SetRegisterState(bool Register);
  // The password encoded, then the account created, in one wait.
  castra::client::TFlowOutcome Register(const std::string& Login, const std::string& Password);
  // After a registration that may have been done: the users looked for,
  // and the page left to go on when there are some.
  void LookAfterRegistration();

  QLabel* NewUserLabel;
  QLabel* AdminUserLabel;
  QLabel* AdminPassLabel;
  QLabel* AdminPassLabel2;
  QLabel* UserExistsLabel;
  QLineEdit* NewUserEdit;
  QLineEdit* NewPasswordEdit;
  QLineEdit* NewPasswordEdit2;
  QPushButton* RegistUserButton;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  // The last registration may have created the account (its write got no
  // reply): until a look has told, the next registration looks first.
  bool FRegistrationMayHaveRun = false;
};

}  // namespace setlow
