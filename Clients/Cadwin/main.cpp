// Cadwin: the user manager.
#include <QApplication>

#include "Clients/Cadwin/MainForm.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"

int main(int argc, char** argv) {
  // Copied before QApplication is made, because that removes the arguments it recognises from argc
  // and argv.
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QString::fromLatin1(cadwin::Title), cadwin::Module, true});
  if (!program.Start()) return program.StartExitCode();
  // Declared after app and program so that it is destroyed before them, also when FormCreate
  // fails.
  cadwin::TMainForm form;
  if (!form.FormCreate(args)) return program.StartExitCode();
  program.SetMainWindow(&form);
  form.show();
  return app.exec();
}
