// The settings page's file step in a process of its own, so that a test can
// run it as another user: the page opens offscreen against the server on
// CASTRA_PORT and reads the file; given an argument, it sets the session
// time-out box to it and presses Next. Prints each box shown
// ("Error\t<text>", line ends written "\n"), then "loaded" or "not
// loaded", then "saved" or "not saved".
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstdlib>
#include <iostream>

#include "Clients/Setlow/ServerSettingsForm.h"
#include "support/ScriptedDialogs.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  castra_test::ScriptedDialogs dialogs;
  bool loaded = false, saved = false;
  {
    setlow::TServerSettingsForm page;
    loaded = page.findChild<QPushButton*>(QStringLiteral("GoButton"))->isEnabled();
    if (argc > 1 && loaded) {
      page.findChild<QSpinBox*>(QStringLiteral("SessionTimeOutSpn"))->setValue(std::atoi(argv[1]));
      page.show();
      QTest::keyClick(&page, Qt::Key_Return);
      saved = page.result() == QDialog::Accepted;
    }
  }
  for (const auto& box : dialogs.Boxes) {
    QString text = box.Text;
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::cout << castra::ui::BoxKindName(box.Kind) << "\t" << text.toStdString() << "\n";
  }
  std::cout << (loaded ? "loaded" : "not loaded") << "\n" << (saved ? "saved" : "not saved") << std::endl;
  return 0;
}
