// Kelso: the machine information viewer.
#include <QApplication>

#include "Clients/Kelso/MainForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // No event lines, no single-instance rule.
  castra::ui::TClientProgram program({QStringLiteral("Kelso"), "", false});
  if (!program.Start()) return 1;
  kelso::TMainForm form;
  form.show();
  return app.exec();
}
