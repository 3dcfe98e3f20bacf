// The kit's editable drop-down list on a desktop (a virtual X server with
// openbox, support/QtTestMain.cpp): keys typed through the X server, as a
// user types them, and the text the dialog goes on with.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Clients/common/ui/EditableCombo.h"
#include "support/XDisplay.h"

TEST(EditableComboDesktop, EnterTypedThroughTheXServerKeepsTheTextShown) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb with openbox";
  QDialog dialog;
  auto* column = new QVBoxLayout(&dialog);
  auto* before = new QLineEdit(&dialog);
  QComboBox* combo = castra::ui::EditableCombo("Port", {"COM1", "COM2", "COM3"}, &dialog);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  column->addWidget(before);
  column->addWidget(combo);
  column->addWidget(ok);

  struct TCase {
    const char* Name;
    QString Loaded;      // the text the dialog opens with
    QStringList Keys;    // typed once the list has the focus
    QString Taken;       // the text Enter goes on with
  } cases[] = {
      // Away with Tab and back, the loaded item all selected, then Enter.
      {"loaded item", "COM2", {"Tab", "shift+Tab", "Return"}, "COM2"},
      {"loaded text", "COM9", {"Tab", "shift+Tab", "Return"}, "COM9"},
      // Typed over it in other letters.
      {"typed", "COM1", {"c", "o", "m", "3", "Return"}, "com3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialog.setResult(0);
    combo->setCurrentIndex(0);
    combo->setEditText(c.Loaded);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    combo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->hasFocus() && dialog.isActiveWindow(); }, 30000));
    int status = -1;
    castra_test::RunToolServing("xdotool", QStringList{"key", "--clearmodifiers"} + c.Keys,
                                QProcessEnvironment::systemEnvironment(), &status, 30000);
    ASSERT_EQ(status, 0) << "xdotool failed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 30000))
        << "Enter did not go on; the list shows " << combo->currentText().toStdString();
    EXPECT_EQ(combo->currentText(), c.Taken);
    const int item = combo->findText(c.Taken, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (item >= 0) EXPECT_EQ(combo->currentIndex(), item);
  }
}
