// JobRoster: the script tasks of the server on this machine; stops selected runs.
#include <QApplication>

#include "Clients/ListViewer/ListViewerForm.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const listviewer::TViewerKind& kind = listviewer::JobRosterKind();
  castra::ui::TClientProgram program({kind.Title, kind.Module, true});
  if (!program.Start()) return 1;
  listviewer::TListViewerForm form(kind);
  program.SetMainWindow(&form);
  form.show();
  form.LoadList();
  return app.exec();
}
