#include "Clients/common/ui/UserFields.h"

#include <QLineEdit>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Cp932Field.h"

namespace castra::ui {

void HoldToUserIndex(QLineEdit* Edit) { Edit->setMaxLength(castra::client::UserIndexTextLimit); }

void HoldToUserPassword(QLineEdit* Edit) { HoldToCp932Bytes(Edit, castra::client::UserPasswordBytes); }

}  // namespace castra::ui
