// Quillon: the log console.
#include <QApplication>

#include "Clients/Quillon/MainForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // No event lines of its own, no single-instance rule.
  castra::ui::TClientProgram program({QStringLiteral("Quillon"), "", false});
  if (!program.Start()) return 1;
  quillon::TMainForm form;
  program.SetMainWindow(&form);
  form.show();
  return app.exec();
}
