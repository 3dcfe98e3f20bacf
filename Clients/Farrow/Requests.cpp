/*
 * Passes exchanges and log lines on to the shared client code; of the login, only host and port go
 * along.
 */
#include "Clients/Farrow/Requests.h"

#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"

namespace farrow {

bool Perform(QWidget* Window, const TLogin& Login, kovel::Lines& Request, kovel::Lines& Reply, std::string& Error) {
  return castra::ui::PerformInWindow(Window, Login.Host, Login.Port, Request, Reply, Error);
}

void Log(const std::string& Text) {
  // With no current program the line is dropped.
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

}  // namespace farrow
