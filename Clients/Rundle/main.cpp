// Rundle: the signal-lamp simulator.
//   Rundle [port [label]]
#include <QApplication>

#include <string>

#include "Clients/Rundle/RundleForm.h"
#include "Clients/common/ui/QtThreads.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Rundle"));
  // The threads Qt waits for, made before the window while the machine
  // makes them; without them the window would not answer.
  const std::string cannot =
      castra::ui::SettleQtThreads([](const std::string& Line) { qWarning("Rundle: %s", Line.c_str()); });
  if (!cannot.empty()) {
    qWarning("Rundle: *ERROR* %s", cannot.c_str());
    return 1;
  }
  QStringList args = QApplication::arguments();
  args.removeFirst();
  rundle::TRundleForm form(args);
  form.show();
  return app.exec();
}
