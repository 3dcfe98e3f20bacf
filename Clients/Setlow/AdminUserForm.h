// The page that creates the first user, an administrator with every
// built-in permission, when the server holds none yet; when users exist
// (or the server does not answer) it only lets the wizard go on.
//
// Keys: the page opens on the first password field; Enter in the second
// registers; after a registration Next takes the focus and Enter goes on.
// A login name or password holding a character CP932 cannot hold is
// refused before anything is sent. A registration the user stops after it
// reached the server is said to have maybe been done; the next "登録"
// looks for users first.
#pragma once

#include <QDialog>

#include <string>

#include "kovel/Lines.h"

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
  // (after its box) or the user stopped the read.
  int CountUsers();
  // The encoded password; "" when the request failed (after its box) or
  // the user stopped it.
  std::string EncodePassword(const std::string& Password);
  void RegistUserButtonClick();
  bool Registering() const;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormCreate();
  void SetRegisterState(bool Register);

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
  // A registration was stopped after it had reached the server.
  bool FMayHaveCreated = false;
};

}  // namespace setlow
