#include "Clients/Setlow/LocalLink.h"

#include "Clients/common/ClientSeams.h"
#include "Clients/common/ui/ProgramStart.h"

namespace setlow {

std::string LocalHost() { return "localhost"; }
int LocalPort() { return castra::client::ServerPort(); }
castra::client::TServerLink LocalLink() { return {LocalHost(), LocalPort()}; }

void Log(const std::string& Text) {
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

}  // namespace setlow
