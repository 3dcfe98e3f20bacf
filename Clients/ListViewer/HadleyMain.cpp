// Hadley: the login sessions of the server on this machine; deletes selected ones.
#include <QApplication>

#include "Clients/ListViewer/ListViewerForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const listviewer::TViewerKind& kind = listviewer::HadleyKind();
  castra::ui::TClientProgram program({kind.Title, kind.Module, true});
  if (!program.Start()) return 1;
  listviewer::TListViewerForm form(kind);
  program.SetMainWindow(&form);
  form.show();
  form.LoadList();
  return app.exec();
}
