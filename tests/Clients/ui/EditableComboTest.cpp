// The kit's editable drop-down list, keys pressed as a user does: the item
// shown is the current one, and Enter goes on with the text as it shows,
// however the field was reached (with Tab its whole text is selected, where
// Qt's completer would put in a completion left over from earlier) and
// whatever the letter case.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Clients/common/ui/EditableCombo.h"

namespace {

// A dialog with a field before the list and a default OK button.
struct TEntryDialog {
  QDialog Dialog;
  QLineEdit* Before;
  QComboBox* Combo;
  TEntryDialog() {
    auto* column = new QVBoxLayout(&Dialog);
    Before = new QLineEdit(&Dialog);
    Combo = castra::ui::EditableCombo("Port", {"COM1", "COM2", "COM3", "COM10"}, &Dialog);
    auto* ok = new QPushButton(QStringLiteral("OK"), &Dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &Dialog, &QDialog::accept);
    column->addWidget(Before);
    column->addWidget(Combo);
    column->addWidget(ok);
  }
  bool ShowUp() {
    Dialog.setResult(0);
    Dialog.show();
    Dialog.activateWindow();
    return QTest::qWaitForWindowActive(&Dialog);
  }
};

}  // namespace

TEST(EditableCombo, EnterGoesOnWithTheTextShown) {
  TEntryDialog d;
  EXPECT_EQ(d.Combo->objectName(), "Port");
  EXPECT_TRUE(d.Combo->isEditable());
  // An item after the first, a text the list does not have, an item in
  // other letters, a text that begins an item.
  for (const QString& text : {QStringLiteral("COM3"), QStringLiteral("X-9"), QStringLiteral("com2"), QStringLiteral("COM")}) {
    SCOPED_TRACE(text.toStdString());
    ASSERT_TRUE(d.ShowUp());
    // A completion made earlier, then the text loaded as a page loads it.
    d.Combo->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(d.Combo, "CO");
    d.Combo->setCurrentIndex(0);
    d.Combo->setEditText(text);
    const int item = d.Combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    EXPECT_EQ(d.Combo->currentIndex(), item >= 0 ? item : 0) << "the item shown is the current one";
    // Reached with Tab: its whole text selected.
    d.Before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.Before, Qt::Key_Tab);
    ASSERT_TRUE(d.Combo->hasFocus());
    ASSERT_EQ(d.Combo->lineEdit()->selectedText(), text);
    QTest::keyClick(d.Combo, Qt::Key_Return);
    EXPECT_EQ(d.Dialog.result(), QDialog::Accepted) << "Enter went on";
    EXPECT_EQ(d.Combo->currentText(), text);
    if (item >= 0) EXPECT_EQ(d.Combo->currentIndex(), item);
  }
}

TEST(EditableCombo, TypingCompletesWithLetterCaseAndEnterTakesWhatShows) {
  TEntryDialog d;
  struct TCase {
    const char* Typed;
    const char* Taken;
  } cases[] = {
      {"CO", "COM1"},      // completed to the first item that begins so
      {"COM1", "COM1"},    // "COM10" begins so too: the text typed is an item
      {"com1", "com1"},    // letter case counts: no completion, no item
      {"COM3x", "COM3x"},  // past every item
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    ASSERT_TRUE(d.ShowUp());
    d.Combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.Combo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(d.Combo, Qt::Key_Delete);
    QTest::keyClicks(d.Combo, c.Typed);
    EXPECT_EQ(d.Combo->currentText(), c.Taken) << "what shows";
    QTest::keyClick(d.Combo, Qt::Key_Return);
    EXPECT_EQ(d.Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(d.Combo->currentText(), c.Taken);
  }
}
