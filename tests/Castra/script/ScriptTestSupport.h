// Test support for the script engine: a script folder on disk, a log that
// keeps every line, a host that answers requests with a function of the
// test's own, and a pool built over them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/AppConfig.h"
#include "Castra/core/CallAbort.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/ScriptRun.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace script_test {

// Every log line, as "module|text".
class TLogLines {
 public:
  void Add(const std::string& Module, const std::string& Text) {
    std::lock_guard<std::mutex> lk(FMutex);
    FLines.push_back(Module + "|" + Text);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lk(FMutex);
    return FLines;
  }
  size_t Count(const std::string& Needle) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.find(Needle) != std::string::npos;
    return n;
  }
  bool Contains(const std::string& Needle) const { return Count(Needle) > 0; }
  bool WaitFor(const std::string& Needle, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) const {
    auto until = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (Contains(Needle)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Contains(Needle);
  }
  castra::TLUASessionPool::TLogFn Sink() {
    return [this](const std::string& m, const std::string& t, int) { Add(m, t); };
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
};

// A host whose requests go to Answer; the log goes to Log.
class TFakeHost : public castra::TModuleHost {
 public:
  const castra::TServerSettings& Config() const override { return FConfig; }
  castra::TMainLoop& MainLoop() override { return FLoop; }
  void Log(const std::string& Module, const std::string& Text, int) override { LogLines.Add(Module, Text); }
  std::string OwnerName() const override { return "TestOwner"; }
  std::string IBLibraryPath() const override { return ""; }
  castra::TCallResult Send(const std::string& Host, kovel::Lines& Request) override {
    {
      std::lock_guard<std::mutex> lk(FMutex);
      Requests.push_back(Request);
      Hosts.push_back(Host);
    }
    castra::TCallResult r;
    if (Answer) r = Answer(Request);
    return r;
  }
  std::vector<kovel::Lines> TakeRequests() {
    std::lock_guard<std::mutex> lk(FMutex);
    return Requests;
  }
  // The host each request was sent to, in the same order.
  std::vector<std::string> TakeHosts() {
    std::lock_guard<std::mutex> lk(FMutex);
    return Hosts;
  }

  // A request to another server: what went where, and with which message
  // command.
  struct TRemoteRequest {
    std::string Host;
    bool Utf8;
    kovel::Lines Request;
  };
  castra::TSubReply SendOver(const std::string& Host, int, const pugi::xml_document& Request,
                             castra::TCallAbort& Abort, bool Utf8) override {
    const kovel::Lines lines = kovel::SaveLines(Request);
    {
      std::lock_guard<std::mutex> lk(FMutex);
      RemoteRequests.push_back({Host, Utf8, lines});
    }
    castra::TCallResult r;
    if (RemoteAnswer) {
      r = RemoteAnswer(Host, lines, Abort);
    } else {
      r.ErrorText = "could not open socket(client)";
    }
    return castra::ParsedReply(std::move(r));
  }
  std::vector<TRemoteRequest> TakeRemoteRequests() {
    std::lock_guard<std::mutex> lk(FMutex);
    return RemoteRequests;
  }
  // The settings the host reports, for a test to change before it starts.
  castra::TServerSettings& Settings() { return FConfig; }

  std::function<castra::TCallResult(const kovel::Lines&)> Answer;
  // Answers requests to other servers (without it: no connection).
  std::function<castra::TCallResult(const std::string& Host, const kovel::Lines&, castra::TCallAbort&)> RemoteAnswer;
  TLogLines LogLines;

 private:
  castra::TServerSettings FConfig;
  castra::TMainLoop FLoop;
  std::mutex FMutex;
  std::vector<kovel::Lines> Requests;
  std::vector<TRemoteRequest> RemoteRequests;
  std::vector<std::string> Hosts;
};

// A script folder with files written by the test.
class TScriptFolder {
 public:
  const std::string& Path() const { return FDir.Path(); }
  // Writes Source as Name (a path below the folder, with its extension).
  void Write(const std::string& Name, const std::string& Source) {
    std::filesystem::path p = std::filesystem::path(FDir.Path()) / Name;
    std::filesystem::create_directories(p.parent_path());
    castra_test::WriteFileBytes(p, Source);
  }

 private:
  castra_test::TempDir FDir;
};

// A run request for Source, as if read from the file Name.
inline castra::script::TRunRequest RunOf(const std::string& Source, const std::string& Name = "test") {
  castra::script::TRunRequest r;
  r.TaskID = castra::script::NewTaskID();
  r.File.Path = "/scripts/" + Name + ".lua";
  r.File.Source = Source;
  r.ShortName = Name;
  r.Sender = "tester";
  return r;
}

// The failure text of a run, "" when it succeeded.
inline std::string RunText(castra::TLUASessionPool& Pool, const castra::script::TRunRequest& Run) {
  try {
    castra::script::RunScript(Pool, Run);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A reply to Request as a service answers it: "Success" with the Reply
// children Nodes, or "Fail" with ErrorText and "ERR01001"; Items, when
// given, as the List/Records block.
kovel::Lines ReplyTo(const kovel::Lines& Request, bool Ok,
                     const std::vector<std::pair<std::string, std::string>>& Nodes,
                     const std::string& ErrorText = "", const std::vector<std::string>* Items = nullptr);

// The transport's result of such a reply (ErrorText as the reply says).
castra::TCallResult Replied(const kovel::Lines& Request, bool Ok,
                           const std::vector<std::pair<std::string, std::string>>& Nodes,
                           const std::string& ErrorText = "", const std::vector<std::string>* Items = nullptr);

// A request as "CLASS Command a=1 b=2 | Elem=text ... + key=value ...":
// the Command's attributes sorted (in their order without SortAttrs), the
// Request elements in order with their texts as carried (with ElementAttrs,
// an element's attributes as "Elem[attr=v]=text"), then the Params block of
// a run request.
std::string RequestSummary(const kovel::Lines& Request, bool ElementAttrs = false, bool SortAttrs = true);

// A script text defining L(t): a list as "{a,b}" (tostring of each item),
// anything else as tostring gives it; put before a script that notes lists.
extern const char* const kListText;

// t_note(...): a script function that keeps the text form (tostring) of
// each of its arguments; TakeNotes hands them over and forgets them.
int t_note(lua_State* L);
std::vector<std::string> TakeNotes();

// A pool of one state over Host with every registered function and
// t_note, its log going to Log. Raises when the states cannot be built.
std::shared_ptr<castra::TLUASessionPool> NotingPool(castra::TModuleHost& Host, const std::string& Folder,
                                                    TLogLines& Log);

// A pool of one state over a TFakeHost, with every registered function
// and t_note; the notes are cleared at the start.
class TFakeHostPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeNotes();
    pool = NotingPool(host, folder.Path(), host.LogLines);
  }
  // The failure text of a run of Source, "" when it succeeded.
  std::string Run(const std::string& Source) { return RunText(*pool, RunOf(Source)); }

  TScriptFolder folder;
  TFakeHost host;
  std::shared_ptr<castra::TLUASessionPool> pool;
};

// Waits until Pred holds or Timeout passes.
inline bool WaitUntil(const std::function<bool()>& Pred,
                      std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (Pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Pred();
}

}  // namespace script_test
