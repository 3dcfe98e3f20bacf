/*
 * Hands event lines to the current client program's log; with none, drops them.
 */
#include "Clients/Farrow/LoginState.h"

#include "Clients/common/ui/ProgramStart.h"

namespace farrow {

void Log(const std::string& Text) {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

}  // namespace farrow
