// Mulgrave: the script tester, started by the tool bar client.
#include <QApplication>

#include "Clients/Mulgrave/MainForm.h"
#include "Clients/common/ui/ToolForm.h"

int main(int argc, char** argv) {
  // Taken before QApplication is built, because its constructor removes the Qt options it
  // recognises from argv and lowers argc. FormCreate gets the arguments as they stood before that.
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program(mulgrave::ProgramInfo());
  if (!program.Start()) return program.StartExitCode();
  mulgrave::TMainForm form;
  if (!form.FormCreate(args)) return program.StartExitCode();
  program.SetMainWindow(&form);
  form.show();
  return app.exec();
}
