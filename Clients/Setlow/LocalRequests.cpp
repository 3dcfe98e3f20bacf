/*
 * Runs a request to a server through the window's request runner and turns the runner's outcome
 * into a plain success flag and error text.
 */
#include "Clients/Setlow/LocalRequests.h"

#include "Clients/common/ClientRequests.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"

namespace setlow {

std::string LocalHost() { return "localhost"; }
int LocalPort() { return castra::client::ServerPort(); }

bool Perform(QWidget* Window, const std::string& Host, int Port, kovel::Lines& Request, kovel::Lines& Reply,
             std::string& Error) {
  bool ok = false;
  std::string usedDB;
  castra::ui::TRequestRunner runner(Window);
  const auto outcome = runner.Run(
      [&] { ok = castra::client::PerformKOVELCmd(Window, Host, Port, Request, Reply, usedDB, Error, true); });
  // The flag from PerformKOVELCmd counts only when the runner is done; otherwise Error is replaced
  // by "cancelled by the user" or "busy" and the result is false.
  if (outcome != castra::ui::TRequestRunner::TOutcome::Done) {
    Error = outcome == castra::ui::TRequestRunner::TOutcome::Cancelled ? "cancelled by the user" : "busy";
    return false;
  }
  return ok;
}

void Log(const std::string& Text) {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

}  // namespace setlow
