#include "Clients/common/ui/Cp932Field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>

#include "Clients/common/ui/Dialogs.h"
#include "platform/text/Cp932.h"

namespace castra::ui {

QString OutsideCp932(const QString& Text) {
  return QString::fromStdString(platform::Cp932Unmappable(Text.toStdString()));
}

namespace {

// The bytes of Text's CP932 form.
std::size_t Cp932Bytes(const QString& Text) { return platform::Utf8ToCp932(Text.toStdString()).size(); }

// Holds a line edit's text to MaxBytes bytes of CP932 as setMaxLength
// holds it to characters: of what an edit put in (a key, a paste, a text
// set from code) only as much is kept as fits. Every change of the text
// passes here, so FLast is always the edit's text before the change.
class TCp932Bytes : public QValidator {
 public:
  TCp932Bytes(int MaxBytes, const QString& Text, QObject* Parent)
      : QValidator(Parent), FMax(static_cast<std::size_t>(MaxBytes)), FLast(Text) {}

  State validate(QString& Input, int& Pos) const override {
    // No character takes more than two bytes: a short text needs no count.
    if (static_cast<std::size_t>(Input.size()) * 2 <= FMax || Cp932Bytes(Input) <= FMax) {
      FLast = Input;
      return Acceptable;
    }
    // What the change put in: Input without what it kept of FLast at
    // either end.
    qsizetype head = 0;
    const qsizetype most = std::min(Input.size(), FLast.size());
    while (head < most && Input.at(head) == FLast.at(head)) ++head;
    qsizetype tail = 0;
    while (tail < most - head && Input.at(Input.size() - 1 - tail) == FLast.at(FLast.size() - 1 - tail)) ++tail;
    // Neither end keeps half of a surrogate pair.
    if (head > 0 && Input.at(head - 1).isHighSurrogate()) --head;
    if (tail > 0 && Input.at(Input.size() - tail).isLowSurrogate()) --tail;
    const QString kept = Input.left(head) + Input.right(tail);
    std::size_t bytes = Cp932Bytes(kept);
    if (bytes > FMax) return Invalid;  // too long without the change too
    const QString added = Input.mid(head, Input.size() - head - tail);
    qsizetype fits = 0;
    while (fits < added.size()) {
      // A character: one UTF-16 unit, or a surrogate pair.
      const qsizetype n = added.at(fits).isHighSurrogate() && fits + 1 < added.size() ? 2 : 1;
      const std::size_t more = Cp932Bytes(added.mid(fits, n));
      if (bytes + more > FMax) break;
      bytes += more;
      fits += n;
    }
    Input = Input.left(head) + added.left(fits) + Input.right(tail);
    Pos = static_cast<int>(head + fits);
    FLast = Input;
    return Acceptable;
  }

 private:
  std::size_t FMax;
  mutable QString FLast;
};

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

bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text, const QString& Use) {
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

void HoldToCp932Bytes(QLineEdit* Edit, int MaxBytes) {
  Edit->setValidator(new TCp932Bytes(MaxBytes, Edit->text(), Edit));
}

}  // namespace castra::ui
