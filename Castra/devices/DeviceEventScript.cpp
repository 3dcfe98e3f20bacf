/*
 * Sends a script run to the host as a SCRIPT request and turns the reply into a plain failure
 * text, empty on success. EventScriptRunner and PortLogTo wrap the run and the log in closures
 * that a port can keep, both with the log name stored inside.
 */
#include "Castra/devices/DeviceEventScript.h"

#include <thread>

#include "Castra/core/ModuleHost.h"
#include "Castra/script/EventScript.h"
#include "kovel/EventLog.h"
#include "kovel/KovelTools.h"

namespace castra::devices {

namespace {

// What SCRIPT answers when every state stays taken through its own wait.
constexpr const char* kNoFreeState = "WaitForSingleObject() timeout";

}  // namespace

std::string RunEventScript(TModuleHost& Host, const std::string& Script, const TScriptParams& Params,
                           std::chrono::milliseconds StateWait) {
  std::vector<kovel::TNameValue> params(Params.begin(), Params.end());
  const kovel::TSubRequest request = script::EventScriptRequest(Script, params, false);
  // The deadline is fixed once, before the first call, so time spent inside the calls counts
  // against StateWait too.
  const auto until = std::chrono::steady_clock::now() + StateWait;
  for (;;) {
    kovel::TSubReply r = Host.Call(request);
    if (r.Ok) return "";
    std::string failure = r.Failure();
    // Only the no-free-state text leads to another attempt; any other failure returns at once, so
    // a script that failed by itself is not started twice. With StateWait 0 there is still one
    // call.
    if (failure != kNoFreeState || std::chrono::steady_clock::now() >= until) return failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::function<void(const std::string&, const TScriptParams&)> EventScriptRunner(TModuleHost& Host,
                                                                             std::string LogName) {
  // Host is captured by reference, so it must outlive the returned function.
  return [&Host, LogName = std::move(LogName)](const std::string& Script, const TScriptParams& Params) {
    const std::string failure = RunEventScript(Host, Script, Params);
    if (!failure.empty()) Host.Log(LogName, Script + ":*ERROR* ExecuteScript failed, msg = " + failure);
  };
}

void LogUnder(TModuleHost* Host, const std::string& Module, const std::string& Text) {
  if (Host != nullptr) {
    Host->Log(Module, Text);
  } else {
    kovel::EventLog(Text, Module);
  }
}

std::function<void(const std::string&)> PortLogTo(TModuleHost* Host, std::string LogName) {
  return [Host, LogName = std::move(LogName)](const std::string& Text) { LogUnder(Host, LogName, Text); };
}

}  // namespace castra::devices
