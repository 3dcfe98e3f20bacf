// Setlow: the server set-up wizard.
#include <QApplication>
#include <QDialog>

#include "Clients/Setlow/Wizard.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/ui/ProgramStart.h"
#include "platform/service/ServiceControl.h"

// Opens the service control under ProgramHome() and runs the wizard on it, making each page the
// main window in turn; when Start fails, its exit code is returned before any of this.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  castra::ui::TClientProgram program({QStringLiteral("Setlow"), "Setlow", true});
  if (!program.Start()) return program.StartExitCode();
  auto services = platform::service::OpenServiceControl(castra::client::ProgramHome() + "/services");
  setlow::RunWizard(*services, [&](QDialog* Page) { program.SetMainWindow(Page); });
  return 0;
}
