#include "Clients/common/ui/Cp932Field.h"

#include <QComboBox>
#include <QLineEdit>

#include "Clients/common/ui/Dialogs.h"
#include "platform/text/Cp932.h"

namespace castra::ui {

QString OutsideCp932(const QString& Text, platform::TLookAlikes LookAlikes) {
  return QString::fromStdString(platform::Cp932Unmappable(Text.toStdString(), LookAlikes));
}

namespace {

// What the refusal box says the text cannot do, for a field the server
// stores (the default).
constexpr const char* Cp932StoredText = "この文字はサーバーに保存できません。";

// The refusal box's text: Field and the characters on the first line, then
// Use and what to do, each sentence on a line of its own.
QString OutsideCp932Text(const QString& Field, const QString& Characters, const QString& Use) {
  return QStringLiteral("「%1」に使えない文字があります: %2\n%3\n取り除いてから、もう一度操作してください。")
      .arg(Field, Characters, Use.isEmpty() ? QString::fromUtf8(Cp932StoredText) : Use);
}

}  // namespace

bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text, const QString& Use,
                        platform::TLookAlikes LookAlikes) {
  const QString bad = OutsideCp932(Text, LookAlikes);
  if (bad.isEmpty()) return false;
  QString shown;
  for (const QChar* p = bad.constData(); !p->isNull();) {
    // One character may be two UTF-16 units; keep each whole.
    const int n = p->isHighSurrogate() ? 2 : 1;
    if (!shown.isEmpty()) shown += QStringLiteral(" ");
    shown += QString(p, n);
    p += n;
  }
  Dialogs().MessageBox(Parent, TBoxKind::Warning, OutsideCp932Text(Field, shown, Use));
  return true;
}

bool RefuseOutsideCp932(QWidget* Parent, std::initializer_list<std::pair<QWidget*, QString>> Fields,
                        const QString& Use) {
  for (const auto& [field, name] : Fields) {
    auto* combo = qobject_cast<QComboBox*>(field);
    auto* edit = qobject_cast<QLineEdit*>(field);
    const QString text = combo ? combo->currentText() : edit ? edit->text() : QString();
    if (RefuseOutsideCp932(Parent, name, text, Use)) {
      field->setFocus();
      return true;
    }
  }
  return false;
}

int Cp932Bytes(const QString& Text, platform::TLookAlikes LookAlikes) {
  return static_cast<int>(platform::Utf8ToCp932(Text.toStdString(), LookAlikes).size());
}

bool RefuseTooLong(QWidget* Parent, const QString& Field, const QString& Holds) {
  // In the three lines of the refusal of a character (OutsideCp932Text).
  Dialogs().MessageBox(Parent, TBoxKind::Warning,
                       TBoxText().Own(QStringLiteral("「%1」が長すぎます: %2。\n入力された文字列は受け付けられませんでした。\n"
                                                     "短くしてから、もう一度操作してください。")
                                          .arg(Field, Holds)));
  return true;
}

bool RefuseOverCp932Bytes(QWidget* Parent, const QString& Field, const QString& Text, int MaxBytes,
                          platform::TLookAlikes LookAlikes) {
  // No character takes more than two bytes: a short text needs no count.
  if (Text.size() * 2 <= MaxBytes || Cp932Bytes(Text, LookAlikes) <= MaxBytes) return false;
  return RefuseTooLong(Parent, Field, QStringLiteral("CP932 で %1 バイトまでです (全角文字は 2 バイト)").arg(MaxBytes));
}

}  // namespace castra::ui
