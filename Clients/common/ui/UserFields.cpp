#include "Clients/common/ui/UserFields.h"

#include <QList>
#include <QString>
#include <QStringList>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"

namespace castra::ui {

bool RefuseLongUserText(QWidget* Parent, const QString& Field, const QString& Text) {
  // The server counts characters, not UTF-16 units.
  const int limit = castra::client::UserIndexTextLimit;
  if (Text.size() <= limit || Text.toUcs4().size() <= limit) return false;
  return RefuseTooLong(Parent, Field, QStringLiteral("%1 文字までです").arg(limit));
}

bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password) {
  return RefuseOverCp932Bytes(Parent, Field, Password, castra::client::UserPasswordBytes,
                              platform::TLookAlikes::AsWindows);
}

bool RefuseNewUserPassword(QWidget* Parent, const QString& Field, const QString& Password) {
  // Every control character lies in the first plane: no pair to join.
  QStringList codes;
  for (const QChar c : Password) {
    if (c.category() != QChar::Other_Control) continue;
    const QString code = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    if (!codes.contains(code)) codes << code;
  }
  // A control character first: C1 controls (U+0080 to U+009F) are no
  // characters of CP932 either, and are refused by this rule, named by
  // their codes, as the others are.
  if (codes.isEmpty())
    return RefuseOutsideCp932(Parent, Field, Password, QString(), platform::TLookAlikes::AsWindows) ||
           RefuseLongUserPassword(Parent, Field, Password);
  // In the three lines of the refusal of a character CP932 cannot hold.
  Dialogs().MessageBox(Parent, TBoxKind::Warning,
                       TBoxText().Own(QStringLiteral("「%1」に使えない文字があります: %2\n"
                                                     "タブや改行などの制御文字はパスワードに使えません。\n"
                                                     "取り除いてから、もう一度操作してください。")
                                          .arg(Field, codes.join(QLatin1Char(' ')))));
  return true;
}

}  // namespace castra::ui
