// Scripts that reach another server: servers A (127.0.0.1) and B
// (127.0.0.2) on one port number, each with this machine's name in its
// HostsEquiv; B's COUNTER is switched off and forwarded to 127.0.0.3,
// where nothing listens, and a listener on 127.0.0.4 at the same port
// accepts and never answers, A's CONVERT is switched off and forwarded
// there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "support/SessionCalls.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/HostsEquiv.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;

namespace {

class RemoteScripts : public ::testing::Test {
 protected:
  static constexpr const char* kA = "127.0.0.1";
  static constexpr const char* kB = "127.0.0.2";
  static constexpr const char* kNobody = "127.0.0.3";
  static constexpr const char* kSilent = "127.0.0.4";

  void SetUp() override {
    const int port = ServerTcpPort();
    for (int i = 0; i < 2; ++i) {
      CastraServer::Options o;
      o.BindAddress = i == 0 ? kA : kB;
      o.Port = port;
      o.Settings["ServiceMain/DefaultRemoteHost"] = "127.0.0.1";
      if (i == 0) {
        o.Settings["Class/Convert/AutoOnline"] = "False";
        o.Settings["Class/Convert/UseRepeater"] = "True";
        o.Settings["Class/Convert/RepeaterHost"] = kSilent;
        o.Settings["ServiceMain/RepeaterPortNumber"] = std::to_string(port);
      }
      if (i == 1) {
        o.Settings["Class/Counter/AutoOnline"] = "False";
        o.Settings["Class/Counter/UseRepeater"] = "True";
        o.Settings["Class/Counter/RepeaterHost"] = kNobody;
      }
      server_[i] = std::make_unique<CastraServer>(o);
      const fs::path scripts = fs::path(server_[i]->ConfigFolder()) / "Scripts";
      fs::create_directories(scripts);
      WriteFileBytes(scripts / "code.lua", "assert(loadstring(g_params.code))()");
      WriteFileBytes(scripts / "answer.lua",
                     "script_result(g_taskid, 'got', g_params.x) script_result(g_taskid, 'where', g_hostname)");
      server_[i]->Start();
      for (const char* m : {"SCRIPT", "SESSION", "MASTERS"}) ASSERT_TRUE(server_[i]->WaitModule(m, "ONLINE")) << m;
      ASSERT_TRUE(AddToHostsEquiv(*server_[i], kovel::XmtGetHostName()));
    }
    silent_ = std::make_unique<SilentPeer>(kSilent, port);
    ASSERT_TRUE(silent_->Ok());
  }

  CastraServer& A() { return *server_[0]; }
  CastraServer& B() { return *server_[1]; }

  // SCRIPT Command of the script "code" on A, which runs Code.
  kovel::Lines OnA(const char* Command, const std::string& Code, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines q;
    kovel::BuildCmdSkel2("SCRIPT", Command, q, Attrs);
    kovel::AddRequestNode("Name", "code", q);
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    pugi::xml_node item = d.document_element().append_child("List").append_child("Params").append_child("Item");
    item.append_child("Key").text().set("code");
    item.append_child("Value").text().set(kovel::XmtReplaceXMLText(Code, true).c_str());
    return A().Call(kovel::SaveLines(d));
  }

  // Runs Code on A; the result records it stored.
  std::map<std::string, std::string> RunOnA(const std::string& Code) {
    kovel::Lines r = OnA("ExecuteScript", Code, {"result_records=yes"});
    EXPECT_EQ(ReplyResult(r), "Success") << session_test::ErrorOf(r);
    pugi::xml_document d;
    kovel::LoadLines(d, r);
    std::map<std::string, std::string> out;
    for (pugi::xml_node i : kovel::FindPath(d, "List/ResultRecords").children("Item")) {
      out[kovel::XmtReplaceXMLText(i.child("Key").text().get(), false)] =
          kovel::XmtReplaceXMLText(i.child("Value").text().get(), false);
    }
    return out;
  }

  // Starts Code on A in a run of its own; its task id.
  std::string ForkOnA(const std::string& Code) { return ReplyNode(OnA("ForkExecuteScript", Code), "TaskID"); }

  bool ListedOnA(const std::string& Host) {
    return ReplyNode(A().Call("SESSION", "FindGlobalStringListEx",
                              {{"Channel", "$REMOTE_LOST_HOSTS"}, {"String", Host}}),
                     "Found") == "True";
  }

  std::unique_ptr<CastraServer> server_[2];
  std::unique_ptr<SilentPeer> silent_;
};

// Put in front of each script: r(...) stores its values as r1, r2, ...,
// each after "=" (a result cannot be empty).
const std::string kR =
    "local n = 0 local function r(...) for i = 1, select('#', ...) do n = n + 1 "
    "script_result(g_taskid, 'r' .. n, '=' .. tostring((select(i, ...)))) end end ";

}  // namespace

TEST_F(RemoteScripts, DataAndRunsOnTheOtherServer) {
  auto r = RunOnA(kR +
                  "r(set_net_data('k', 'v&1', '127.0.0.2')) r(get_net_data('k', true, '127.0.0.2')) "
                  "r(get_net_data('k', '127.0.0.2')) "
                  "r(add_net_strlist('c', 'a', '127.0.0.2')) r(add_net_strlist('c', 'b', '127.0.0.2')) "
                  "local ok, l = get_net_strlist('c', true, '127.0.0.2') r(ok, #l, l[1], l[2]) "
                  "r(count_net_strlist('c', '127.0.0.2')) "
                  "local ok2, t = script_rexec2('127.0.0.2', 'answer', {x = 'y'}) r(ok2, t.got) "
                  "local ok3, task = script_fork_rexec('127.0.0.2', 'answer', 'x', '1') r(ok3, #task > 0) "
                  "r(script_rexec('127.0.0.2', 'missing', {})) "
                  "r(set_net_data('own', 'here')) r(get_shared_data('own'))");
  const std::vector<std::string> want = {"true", "true", "v&1", "true", "",  "true", "true", "true", "2",
                                         "a",    "b",    "false", "-1", "true", "y",  "true", "true", "false",
                                         "true", "true", "here"};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r["r" + std::to_string(i + 1)], "=" + want[i]) << "r" << i + 1;
  }
  EXPECT_TRUE(A().Log().WaitFor("script_rexec:*EXCEPTION* ExecuteScript failed, "));
  EXPECT_FALSE(ListedOnA(kB));
}

// A peer whose own forward fails says "could not open socket" and is no
// lost host; a host nobody listens on is, and fails at once from then on.
TEST_F(RemoteScripts, OnlyOurOwnFailedConnectListsAHost) {
  auto r = RunOnA(kR + "r(get_per_net_data('k', '127.0.0.2')) r(get_per_net_data('k', '127.0.0.3'))");
  EXPECT_EQ(r["r1"], "=false");
  EXPECT_EQ(r["r2"], "=false");
  // Both failed with the words: B answered "Fail" with its repeater's
  // connect failure, our own connect to 127.0.0.3 failed.
  auto failures = [&] {
    size_t n = 0;
    for (const auto& l : A().Log().Lines()) n += l.find("get_per_net_data:*ERROR* could not open socket") != std::string::npos;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (failures() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(failures(), 2u);
  EXPECT_FALSE(ListedOnA(kB));
  EXPECT_TRUE(ListedOnA(kNobody));

  r = RunOnA(kR + "r(script_rexec('127.0.0.3', 'answer', {}))");
  EXPECT_EQ(r["r1"], "=false");
  EXPECT_TRUE(A().Log().WaitFor("script_rexec:*EXCEPTION* lost connection 127.0.0.3"));
  // After clear_shared_strlist the host is tried again.
  r = RunOnA(kR + "r(clear_shared_strlist('$REMOTE_LOST_HOSTS')) r(get_net_data('k', '127.0.0.2'))");
  EXPECT_EQ(r["r1"], "=true");
  EXPECT_EQ(r["r2"], "=true");
}

// KillTask ends a run blocked on a silent peer at once, whichever way the
// run reaches it: a net data call, register_my_address, or a request to a
// service of its own server that BASIC forwards to its repeater. The call
// lists nothing.
TEST_F(RemoteScripts, KillTaskEndsARunWaitingForASilentPeer) {
  for (const std::string call : {"get_net_data('k', '127.0.0.4')", "register_my_address('127.0.0.4', 'k')",
                                 "perform_kovel('CONVERT', 'UTCToLocal')"}) {
    SCOPED_TRACE(call);
    const std::string task = ForkOnA(call + " log_msg('after the call')");
    ASSERT_FALSE(task.empty());
    ASSERT_TRUE(silent_->WaitForRequest()) << "the run reached no silent peer";
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(ReplyResult(A().Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
    bool ended = false;
    while (std::chrono::steady_clock::now() - killed < std::chrono::seconds(20)) {
      kovel::Lines roster = A().Call("SCRIPT", "JobRoster");
      if (session_test::ChildTexts(roster, "List/Records").empty() ||
          std::string(kovel::LinesToBytes(roster)).find(task) == std::string::npos) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(A().Log().Contains("after the call"));
    EXPECT_FALSE(ListedOnA(kSilent));
  }
}

// The server's stop ends such a run too, rather than waiting for it and
// then abandoning its state.
TEST_F(RemoteScripts, TheStopEndsARunWaitingForASilentPeer) {
  ASSERT_FALSE(ForkOnA("script_rexec('127.0.0.4', 'answer', {})").empty());
  ASSERT_TRUE(silent_->WaitForRequest()) << "the run reached no silent peer";
  EXPECT_EQ(A().Stop(), 0);
  EXPECT_FALSE(A().Log().Contains("its state is abandoned"));
  EXPECT_TRUE(A().Log().Contains("SCRIPT shutdown."));
}

// A client's request that BASIC forwards to a silent repeater ends with the
// server's stop: the client is answered and the server stops.
TEST_F(RemoteScripts, TheStopEndsARequestForwardedToASilentRepeater) {
  std::promise<kovel::Lines> answered;
  std::future<kovel::Lines> reply = answered.get_future();
  std::thread client([&] { answered.set_value(A().Call("CONVERT", "UTCToLocal")); });
  EXPECT_TRUE(silent_->WaitForRequest()) << "the request was not forwarded";
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(A().Stop(), 0);
  const bool ended = reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  client.join();
  ASSERT_TRUE(ended);
  kovel::Lines r = reply.get();
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorText"), "call aborted");
}
