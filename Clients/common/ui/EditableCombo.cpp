#include "Clients/common/ui/EditableCombo.h"

#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>

namespace castra::ui {

namespace {

// Watches an editable combo box (and its line edit, which gets the keys
// the box passes on): before Enter reaches the line edit, its selection is
// dropped, so that the inline completion has nothing to put in and the
// key goes on with the text shown.
class TShownTextKeeper : public QObject {
 public:
  explicit TShownTextKeeper(QComboBox* Combo) : QObject(Combo), FCombo(Combo) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(Event)->key();
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FCombo->lineEdit() != nullptr)
        FCombo->lineEdit()->deselect();
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  QComboBox* FCombo;
};

}  // namespace

QComboBox* EditableCombo(const char* Name, const QStringList& Items, QWidget* Parent) {
  auto* c = new QComboBox(Parent);
  c->setObjectName(QString::fromLatin1(Name));
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(Items);
  // Texts that differ in letter case are different texts ("COM2" is not
  // "com2"): neither the completion nor Enter's look-up may fold it.
  if (QCompleter* completer = c->completer()) completer->setCaseSensitivity(Qt::CaseSensitive);
  QObject::connect(c, &QComboBox::editTextChanged, c, [c](const QString& Text) {
    const int shown = c->findText(Text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (shown >= 0 && shown != c->currentIndex()) c->setCurrentIndex(shown);
  });
  auto* keeper = new TShownTextKeeper(c);
  c->installEventFilter(keeper);
  c->lineEdit()->installEventFilter(keeper);
  return c;
}

}  // namespace castra::ui
