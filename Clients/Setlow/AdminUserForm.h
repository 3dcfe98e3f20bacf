// The page that creates the first user, an administrator with every
// built-in permission, when the server holds none yet; when users exist
// it only lets the wizard go on. When the users cannot be counted (the
// server does not answer, the user stops the count, or no thread can be
// made for it) the page says so and why, registers nothing, and offers to
// count again ("再確認") or to go on without a registration; it never
// says that an account is registered unless this page registered it or
// the server listed users.
//
// Keys: the page opens on the first password field; Enter in the second
// registers; after a registration Next takes the focus and Enter goes on.
// Each field takes no more than the server's user index stores (the login
// name its characters, a password the bytes of its CP932 form). A login
// name or password holding a character CP932 cannot hold is refused before
// anything is sent. A refused registration says the server's reason on a
// line of its own. A registration that went out and got no
// reply, stopped by the user or not, is said to have maybe been done and
// the page looks for users at once; when that look cannot tell either,
// the page says that the users could not be counted, as above, with
// "再確認" and Next, and registers nothing until a count tells.
#pragma once

#include <QDialog>

#include <chrono>
#include <optional>
#include <string>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ui/Dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace setlow {

// The user document sent with USER CreateUser for the login name and the
// encoded password, built with the XML writer: the XML text of
// Document/User with its Account, Permission, Login and History parts.
std::string AdminUserDocument(const std::string& LoginName, const std::string& EncryptedPassword);

// A count of the server's users: the number the server listed, or, when
// there is none, why (the program's words, with the values from outside
// named as a box names them).
struct TUserCount {
  std::optional<int> Users;
  castra::ui::TBoxText Why;
  bool Counted() const { return Users.has_value(); }
};

// The page's note when the users could not be counted: that they could
// not, Why, and what the user can do.
QString NotCountedText(const castra::ui::TBoxText& Why);

// What the page knows of the administrator when the wizard goes on.
enum class TAdminAccount {
  Registered,  // this page registered it
  Listed,      // the server listed users
  NotKnown,    // the users could not be counted
};

class TAdminUserForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAdminUserForm(QWidget* Parent = nullptr);

  // The users the server lists. Not counted: a server that refuses (after
  // a box that says what it answered, such as "service not ready") or does
  // not answer (after the box "Tarnwell Hexley が動作していません"),
  // a wait the user stopped (nothing said), or one for which no thread
  // could be made (after a box that says so). AfterWrite: the look after a
  // registration that may have been done, which has no Cancel of its own
  // (the user may have pressed one already) and ends within LookBound.
  TUserCount CountUsers(bool AfterWrite = false);
  void RegistUserButtonClick();
  // "再確認": the users counted again, and the page set by what came of it.
  void RecountButtonClick();
  bool Registering() const;
  TAdminAccount Account() const;

  static constexpr std::chrono::milliseconds LookBound{5000};

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  enum class TState { Register, GoOn, NotCounted };

  void FormCreate();
  // The page for a count: no users, the registration; users, Next; not
  // counted, the reason with "再確認" and Next.
  void ShowCount(const TUserCount& Count);
  void SetState(TState State);
  // The password encoded, then the account created, in one wait.
  castra::client::TFlowOutcome Register(const std::string& Login, const std::string& Password);
  // After a registration that may have been done: the users looked for,
  // and the page set by what came of it (ShowCount).
  void LookAfterRegistration();

  QLabel* NewUserLabel;
  QLabel* AdminUserLabel;
  QLabel* AdminPassLabel;
  QLabel* AdminPassLabel2;
  QLabel* UserExistsLabel;
  QLabel* CountStateLabel;  // why the users could not be counted
  QLineEdit* NewUserEdit;
  QLineEdit* NewPasswordEdit;
  QLineEdit* NewPasswordEdit2;
  QPushButton* RegistUserButton;
  QPushButton* RecountButton;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  TState FState = TState::Register;
  bool FRegistered = false;  // this page registered the administrator
};

}  // namespace setlow
