// The routing table and the modules' handler tables hold together: every
// handler a command is routed to exists in its module, and every handler a
// module declares is reached by some command. A misspelt name fails here
// instead of answering "unknown class or command" to a client.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Castra/ServerModules.h"
#include "Castra/core/RoutingTable.h"

namespace {

const castra::TServiceModule* ModuleOf(const castra::TServerModules& Modules,
                                       const std::string& ClassName) {
  for (const auto* m : Modules.CreationOrder) {
    if (m != nullptr && m->ClassName() == ClassName) return m;
  }
  return nullptr;
}

// Handlers of a built module whose commands come later: they answer
// "unknown class or command" until then.
const std::set<std::string> kComingLater = {};

bool Built(const castra::TServiceModule* m) {
  return m != nullptr && dynamic_cast<const castra::TUnavailableModule*>(m) == nullptr;
}

}  // namespace

TEST(RoutingTable, EveryRoutedHandlerOfABuiltModuleExists) {
  castra::TServerModules modules = castra::CreateServerModules();
  for (const auto& cls : castra::RoutingTable()) {
    const castra::TServiceModule* m = ModuleOf(modules, cls.ClassName);
    ASSERT_NE(m, nullptr) << "no module for class " << cls.ClassName;
    if (!Built(m)) continue;
    for (const auto& cmd : cls.Commands) {
      if (kComingLater.count(cls.ClassName + "/" + cmd.Handler)) continue;
      EXPECT_TRUE(m->HasHandler(cmd.Handler))
          << cls.ClassName << " " << cmd.Name << " is routed to " << cmd.Handler
          << ", which the module does not declare";
    }
  }
}

TEST(RoutingTable, EveryDeclaredHandlerIsRouted) {
  castra::TServerModules modules = castra::CreateServerModules();
  for (const auto* m : modules.CreationOrder) {
    if (!Built(m)) continue;
    const castra::TRouteClass* cls = castra::FindRouteClass(m->ClassName());
    std::set<std::string> routed;
    if (cls != nullptr) {
      for (const auto& cmd : cls->Commands) routed.insert(cmd.Handler);
    }
    for (const auto& handler : m->HandlerNames()) {
      EXPECT_TRUE(routed.count(handler))
          << m->ClassName() << " declares " << handler << ", which no command reaches";
    }
  }
}
