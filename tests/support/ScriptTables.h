// Running table scripts on a server: a script folder with the table
// harness (lua/check.lua, preloaded) and the scripts of lua/, a run with
// its parameters, its result records, and the check of a table run (no
// case failed, every expected log line came).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace castra_test::tables {

using Params = std::vector<std::pair<std::string, std::string>>;
using Results = std::map<std::string, std::string>;

inline const std::filesystem::path kLuaDir =
    std::filesystem::path(CASTRA_TEST_SOURCE_DIR) / "support" / "lua";

// The server's script folder with the harness preloaded and every other
// script of lua/ beside it; the folder.
inline std::filesystem::path WriteTableScripts(CastraServer& S) {
  namespace fs = std::filesystem;
  const fs::path scripts = fs::path(S.ConfigFolder()) / "Scripts";
  fs::create_directories(scripts / "preload");
  fs::copy_file(kLuaDir / "check.lua", scripts / "preload" / "check.lua", fs::copy_options::overwrite_existing);
  for (const auto& e : fs::directory_iterator(kLuaDir)) {
    if (e.path().filename() != "check.lua") {
      fs::copy_file(e.path(), scripts / e.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  return scripts;
}

// ExecuteScript (or Command) of Name with P and Attrs; the reply.
inline kovel::Lines RunScript(CastraServer& S, const std::string& Name, const Params& P = {},
                              const std::vector<std::string>& Attrs = {},
                              const std::string& Command = "ExecuteScript") {
  kovel::Lines q;
  kovel::BuildCmdSkel2("SCRIPT", Command, q, Attrs);
  kovel::AddRequestNode("Name", Name, q);
  pugi::xml_document d;
  kovel::LoadLines(d, q);
  pugi::xml_node list = d.document_element().append_child("List").append_child("Params");
  for (const auto& [k, v] : P) {
    pugi::xml_node item = list.append_child("Item");
    item.append_child("Key").text().set(kovel::XmtReplaceXMLText(k, true).c_str());
    item.append_child("Value").text().set(kovel::XmtReplaceXMLText(v, true).c_str());
  }
  return S.Call(kovel::SaveLines(d));
}

// The result records of a run of Name.
inline Results RunResults(CastraServer& S, const std::string& Name, const Params& P = {}) {
  kovel::Lines r = RunScript(S, Name, P, {"result_records=yes"});
  EXPECT_EQ(ReplyResult(r), "Success") << Name << ": " << ReplyNode(r, "ErrorText");
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  Results out;
  for (pugi::xml_node i : kovel::FindPath(d, "List/ResultRecords").children("Item")) {
    out[kovel::XmtReplaceXMLText(i.child("Key").text().get(), false)] =
        kovel::XmtReplaceXMLText(i.child("Value").text().get(), false);
  }
  return out;
}

// Runs the table script Name: no case failed, every expected log line
// came. The result records, for checks of the test's own.
inline Results CheckTable(CastraServer& S, const std::string& Name, const Params& P = {}) {
  Results results = RunResults(S, Name, P);
  EXPECT_EQ(results.count("done"), 1u) << Name << " did not finish its table";
  for (const auto& [key, value] : results) {
    if (key.rfind("fail", 0) == 0) ADD_FAILURE() << Name << " " << value;
    if (key.rfind("log", 0) == 0) {
      EXPECT_TRUE(S.Log().WaitFor(value)) << Name << " logged no line with: " << value;
    }
  }
  return results;
}

// Each piece of code, run as the script "code" (which runs
// g_params.code), must end its run with the text given.
inline void CheckRunEnds(CastraServer& S, const std::vector<std::pair<std::string, std::string>>& Cases) {
  for (const auto& [code, text] : Cases) {
    kovel::Lines r = RunScript(S, "code", {{"code", code}});
    EXPECT_EQ(ReplyResult(r) + "|" + kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false), "Fail|" + text)
        << code;
  }
}

// Stops the server when it goes after a check of the running test has
// failed while Call, a call to a run that may wait without end, is still
// unanswered: the call's future would wait for the reply when it goes.
// Made after the future, this goes before it, so a failed check ends the
// call with the server instead of leaving it to the client's reply time.
class StopOnFailure {
 public:
  StopOnFailure(CastraServer& S, const std::future<kovel::Lines>& Call) : FServer(S), FCall(Call) {}
  ~StopOnFailure() {
    if (::testing::Test::HasFailure() && FCall.valid() &&
        FCall.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      FServer.Stop();
  }
  StopOnFailure(const StopOnFailure&) = delete;
  StopOnFailure& operator=(const StopOnFailure&) = delete;

 private:
  CastraServer& FServer;
  const std::future<kovel::Lines>& FCall;
};

}  // namespace castra_test::tables
