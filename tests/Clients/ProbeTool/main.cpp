// ProbeTool: starts as every tool does and shows an empty window.
#include <QApplication>

#include "Clients/common/ui/ToolForm.h"
#include "ProbeTool/ProbeToolForm.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = castra::ui::CommandLine(argc, argv);
  QApplication app(argc, argv);
  castra::ui::TClientProgram program(probetool::ProgramInfo());
  if (!program.Start()) return 0;
  probetool::TMainForm form;
  if (!form.FormCreate(args)) return 0;
  program.SetMainWindow(&form);
  form.show();
  return app.exec();
}
