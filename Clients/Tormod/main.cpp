// Tormod: the launcher of the tool bar client.
#include <QApplication>

#include "Clients/Tormod/Launcher.h"
#include "Clients/common/ui/ProgramStart.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // No event lines, no single-instance rule.
  castra::ui::TClientProgram program({QStringLiteral("Tormod"), "", false});
  if (!program.Start()) return 1;
  return tormod::RunLauncher(tormod::KeysAtStart());
}
