// Farrow: the tool bar client.
#include <QApplication>

#include "Clients/Farrow/MainForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QStringLiteral("Farrow program"), "Farrow", true});
  if (!program.Start()) return program.StartExitCode();
  farrow::TLogin login;
  // A second start raises the login dialog while it shows (the busy box of
  // its wait, or a box, when one stands over it), the bar after.
  if (!farrow::RunLogin(login, [&](QWidget* Dialog) { program.SetMainWindow(Dialog); })) return 0;
  std::unique_ptr<farrow::TMainForm> form = farrow::StartMainForm(login);
  program.SetMainWindow(form.get());
  form->show();
  return app.exec();
}
