// Helpers of the device server tests: the request tool castra-call run
// against a server, as a person would, and the event scripts a device's
// events run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/ChildProcess.h"

namespace castra_test {

// castra-call against Server with Args; its exit status, its output in
// Output.
inline int CallTool(const CastraServer& Server, const std::vector<std::string>& Args, std::string& Output) {
  std::vector<std::string> argv{CASTRA_CALL, "--port", std::to_string(Server.Port())};
  argv.insert(argv.end(), Args.begin(), Args.end());
  TChildProcess tool(argv);
  return tool.Finish(Output);
}

// Writes the event script Name (Scripts/<Name>.lua in Server's
// configuration folder).
inline void WriteEventScript(const CastraServer& Server, const std::string& Name, const std::string& Lua) {
  std::filesystem::create_directories(Server.ConfigFolder() + "/Scripts");
  WriteFileBytes(Server.ConfigFolder() + "/Scripts/" + Name + ".lua", Lua);
}

// One command to the serial device simulator (tools/serial-device-sim.py)
// and its answer, "" when none came in 10 s; "lost" notes of a dropped
// line are passed over.
inline std::string AskSerialSim(TChildProcess& Sim, const std::string& Command) {
  Sim.WriteLine(Command);
  std::string reply;
  for (;;) {
    if (!Sim.ReadLine(reply, std::chrono::seconds(10))) return "";
    if (reply != "lost") return reply;
  }
}

}  // namespace castra_test
