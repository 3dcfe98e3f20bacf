// Rundle: the signal-lamp simulator.
//   Rundle [port [label]]
#include <QApplication>

#include "Clients/Rundle/RundleForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Rundle"));
  QStringList args = QApplication::arguments();
  args.removeFirst();
  rundle::TRundleForm form(args);
  form.show();
  return app.exec();
}
