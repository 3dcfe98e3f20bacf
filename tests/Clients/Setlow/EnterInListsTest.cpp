// Enter in the wizard's editable drop-down lists, pressed as a user does:
// the item shown is the current one, and Enter goes on with the text as it
// shows, whichever way the field was reached (with Tab its whole text is
// selected, where Qt's completer would put in a completion left over from
// earlier). The settings page's port lists are in WizardPagesTest.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

#include "Clients/Setlow/MQTTEndPointForm.h"
#include "Clients/Setlow/SerialDeviceForm.h"
#include "Setlow/PageTestSupport.h"
#include "support/ScriptedDialogs.h"

using setlow_test::Child;

TEST(SetlowEditableLists, EnterGoesOnWithTheTextShown) {
  castra_test::ScriptedDialogs dialogs;
  struct TDialog {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
  } made[] = {
      {"serial device",
       [] {
         auto d = std::make_unique<setlow::TSerialDeviceForm>(QStringList{"COM1", "COM2", "COM3"});
         d->SetNew();
         return std::unique_ptr<QDialog>(std::move(d));
       }},
      {"end point",
       [] {
         auto d = std::make_unique<setlow::TMQTTEndPointForm>();
         d->SetNew("tarnw:1-host");
         return std::unique_ptr<QDialog>(std::move(d));
       }},
  };
  int checked = 0;
  for (const TDialog& m : made) {
    const std::unique_ptr<QDialog> dialog = m.Make();
    auto showUp = [&] {
      dialog->show();
      dialog->activateWindow();
      return QTest::qWaitForWindowActive(dialog.get());
    };
    ASSERT_TRUE(showUp());
    // Every editable list of the dialog, and for each: an item after the
    // first, a text the list does not have, an item in other letters.
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
      if (!combo->isEditable()) continue;
      ASSERT_GE(combo->count(), 2) << m.Name << " " << combo->objectName().toStdString();
      for (const QString& text : {combo->itemText(combo->count() - 1), QStringLiteral("X-9"), combo->itemText(1).toLower()}) {
        SCOPED_TRACE(std::string(m.Name) + " " + combo->objectName().toStdString() + " " + text.toStdString());
        if (auto* port = dialog->findChild<QComboBox*>("ComComboBox1"); port != nullptr && port != combo)
          port->setEditText("COM2");  // OK needs a port
        combo->setCurrentIndex(0);
        combo->setEditText(text);
        const int item = combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (item >= 0) EXPECT_EQ(combo->currentIndex(), item) << "the item shown is the current one";
        // Reached with Tab: its whole text selected.
        combo->clearFocus();
        combo->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(combo->lineEdit()->selectedText(), text);
        dialog->setResult(0);
        QTest::keyClick(combo, Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << "Enter went on";
        EXPECT_EQ(combo->currentText(), text);
        if (item >= 0) EXPECT_EQ(combo->currentIndex(), item);
        ASSERT_TRUE(showUp());
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 7);  // the serial dialog's six, the end point's QoS
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
}

TEST(SetlowEditableLists, TypingStillCompletesAndEnterTakesWhatShows) {
  setlow::TSerialDeviceForm dialog({"COM1", "COM10", "COM2"});
  dialog.SetNew();
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* port = Child<QComboBox>(&dialog, "ComComboBox1");
  port->clearFocus();
  port->setFocus(Qt::TabFocusReason);
  // "CO" is completed to the first item that begins so, the rest selected:
  // what shows is "COM1", and Enter takes it.
  QTest::keyClicks(port, "CO");
  EXPECT_EQ(port->currentText(), "COM1");
  QTest::keyClick(port, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Row(false)[0], "COM1");
  // Letter case counts: "com2" is not the item "COM2".
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.setResult(0);
  port->clearFocus();
  port->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(port, "com2");
  QTest::keyClick(port, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Row(false)[0], "com2");
}
