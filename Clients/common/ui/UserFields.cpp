#include "Clients/common/ui/UserFields.h"

#include <QLineEdit>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Cp932Field.h"

namespace castra::ui {

void HoldToUserIndex(QLineEdit* Edit) { Edit->setMaxLength(castra::client::UserIndexTextLimit); }

bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password) {
  return RefuseOverCp932Bytes(Parent, Field, Password, castra::client::UserPasswordBytes);
}

}  // namespace castra::ui
