#include "Clients/common/ui/Cp932Field.h"

#include <QComboBox>
#include <QLineEdit>

#include "Clients/common/ui/Dialogs.h"
#include "platform/text/Cp932.h"

namespace castra::ui {

QString OutsideCp932(const QString& Text) {
  return QString::fromStdString(platform::Cp932Unmappable(Text.toStdString()));
}

bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text) {
  const QString bad = OutsideCp932(Text);
  if (bad.isEmpty()) return false;
  QString shown;
  for (const QChar* p = bad.constData(); !p->isNull();) {
    // One character may be two UTF-16 units; keep each whole.
    const int n = p->isHighSurrogate() ? 2 : 1;
    if (!shown.isEmpty()) shown += QStringLiteral(" ");
    shown += QString(p, n);
    p += n;
  }
  Dialogs().MessageBox(Parent, TBoxKind::Warning,
                       QStringLiteral("「%1」に使えない文字があります: %2\n"
                                      "この文字はサーバーに保存できません。"
                                      "取り除いてから、もう一度操作してください。")
                           .arg(Field, shown));
  return true;
}

bool RefuseOutsideCp932(QWidget* Parent, std::initializer_list<std::pair<QWidget*, QString>> Fields) {
  for (const auto& [field, name] : Fields) {
    auto* combo = qobject_cast<QComboBox*>(field);
    auto* edit = qobject_cast<QLineEdit*>(field);
    const QString text = combo ? combo->currentText() : edit ? edit->text() : QString();
    if (RefuseOutsideCp932(Parent, name, text)) {
      field->setFocus();
      return true;
    }
  }
  return false;
}

}  // namespace castra::ui
