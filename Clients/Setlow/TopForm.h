// The wizard's last page: the set-up is done; "完了" ends the program. It
// says that the administrator account is registered only where the
// account page registered one or the server listed users; when the users
// could not be counted it says so, and how to look again.
#pragma once

#include <QDialog>

#include "Clients/Setlow/AdminUserForm.h"

namespace setlow {

class TTopForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTopForm(TAdminAccount Account, QWidget* Parent = nullptr);
};

}  // namespace setlow
