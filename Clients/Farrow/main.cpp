// Farrow: the tool bar client.
#include <QApplication>

#include "Clients/Farrow/MainForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QStringLiteral("Farrow program"), "Farrow", true});
  if (!program.Start()) return 0;
  farrow::TLogin login;
  if (!farrow::RunLogin(login)) return 0;
  farrow::TMainForm form(login);
  program.SetMainWindow(&form);
  form.show();
  form.FormCreate();
  return app.exec();
}
