#include "Clients/common/ui/UserFields.h"

#include <QList>
#include <QString>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Cp932Field.h"

namespace castra::ui {

bool RefuseLongUserText(QWidget* Parent, const QString& Field, const QString& Text) {
  // The server counts characters, not UTF-16 units.
  const int limit = castra::client::UserIndexTextLimit;
  if (Text.size() <= limit || Text.toUcs4().size() <= limit) return false;
  return RefuseTooLong(Parent, Field, QStringLiteral("%1 文字までです").arg(limit));
}

bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password) {
  return RefuseOverCp932Bytes(Parent, Field, Password, castra::client::UserPasswordBytes);
}

}  // namespace castra::ui
