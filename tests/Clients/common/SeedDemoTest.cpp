// scripts/seed-demo.sh against a server of its own: what it stored is read
// back through the server, and a second run changes nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "support/UserCalls.h"
#include "Clients/common/UserRequests.h"
#include "ClientTestSupport.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using namespace castra::client;
using castra_test::DocText;
using castra_test::ReplyNode;
using castra_test::ReplyResult;
using castra_test::WaitActiveTask;

namespace {

// Runs Command through the shell; its exit status, its output (standard
// error too) in Output.
int Shell(const std::string& Command, std::string& Output) {
  FILE* p = ::popen((Command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 512> buf;
  Output.clear();
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) Output += buf.data();
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the script on Home and Port; its exit status, its output in Output.
int RunSeed(const std::string& Home, int Port, std::string& Output) {
  return Shell(std::string("CASTRA_CALL='") + CASTRA_CALL + "' sh '" + CASTRA_SOURCE_DIR +
                   "/scripts/seed-demo.sh' '" + Home + "' " + std::to_string(Port),
               Output);
}

kovel::Lines RunScript(castra_test::CastraServer& S, const std::string& Name, const std::string& Command,
                 const std::vector<std::pair<std::string, std::string>>& Params,
                 const std::vector<std::string>& Attrs = {}) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("SCRIPT", Command, q, Attrs);
  kovel::AddRequestNode("Name", Name, q);
  kovel::Lines block{"<List>", "<Params>"};
  for (const auto& [k, v] : Params)
    block.push_back("<Item><Key>" + k + "</Key><Value>" + v + "</Value></Item>");
  block.push_back("</Params>");
  block.push_back("</List>");
  kovel::AppendXMLList(block, q);
  return S.Call(q);
}

class SeedDemo : public user_test::UserServerFixture {
 protected:
  void SetUp() override {
    UserServerFixture::SetUp();
    ASSERT_TRUE(server_->WaitModule("MASTERS", "ONLINE"));
    ASSERT_TRUE(server_->WaitModule("SCRIPT", "ONLINE"));
    ASSERT_TRUE(server_->WaitModule("ALARM", "ONLINE"));
  }
  // The Permission flags of the user with that login name, "Name=Flag;...".
  std::string Permissions(const std::string& Login) {
    const std::string uid = DocText(Call("SearchUser", {{"LoginName", Login}}, {"exact_name_match=yes"}),
                                    "List/Records/Item/UID");
    pugi::xml_document d;
    kovel::LoadLines(d, Call("GetUser", {{"UID", uid}}));
    std::string out;
    for (pugi::xml_node f : kovel::FindPath(d, "Document/User/Permission").children())
      out += std::string(f.name()) + "=" + f.text().get() + ";";
    return out;
  }
  size_t UsersNamed(const std::string& Login) {
    return user_test::Rows(Call("SearchUser", {{"LoginName", Login}}, {"exact_name_match=yes"})).size();
  }
  // The alarm devices as the running module lists them: "Name Type
  // Host:Port UID?" each, UID? "+" when the module drives the device.
  std::vector<std::string> AlarmDevices() {
    pugi::xml_document d;
    kovel::LoadLines(d, server_->Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=yes"}));
    std::vector<std::string> out;
    for (pugi::xml_node i : kovel::FindPath(d, "Document/AlarmDeviceList").children("Item"))
      out.push_back(std::string(i.child("Name").text().get()) + " " + i.child("Type").text().get() + " " +
                    i.child("HostName").text().get() + ":" + i.child("PortNumber").text().get() + " " +
                    (*i.child("UID").text().get() != '\0' ? "+" : "-"));
    return out;
  }
  size_t HostsEquivItems() {
    pugi::xml_document d;
    kovel::LoadLines(d, server_->Call("MASTERS", "GetMaster", {{"MasterName", "HostsEquiv"}}));
    size_t n = 0;
    for (pugi::xml_node i : kovel::FindPath(d, "Document/Master/List").children("Item")) {
      EXPECT_STREQ(i.child("HostName").text().get(), kovel::XmtGetHostName().c_str());
      ++n;
    }
    return n;
  }
};

TEST_F(SeedDemo, StoresUsersMasterAndScripts) {
  std::string out;
  ASSERT_EQ(RunSeed(server_->Home(), server_->Port(), out), 0) << out;
  const int port = server_->Port();

  // Both users log in with their passwords.
  for (const auto& [login, pw] : {std::pair{"admin", "admin-pass"}, std::pair{"user1", "user1-pass"}}) {
    const TServerLink link("127.0.0.1", port);
    EXPECT_TRUE(LoginUser(link, login, pw, "Farrow").Ok) << login;
    EXPECT_FALSE(LoginUser(link, login, "wrong", "Farrow").Ok);
  }
  EXPECT_EQ(Permissions("admin"),
            "AdminTask=Yes;AllowLogin=Yes;Cadwin=Yes;Vesper=Yes;Ortley=Yes;Pellam=Yes;Mulgrave=Yes;WebLogin=Yes;");
  EXPECT_EQ(Permissions("user1"),
            "AdminTask=No;AllowLogin=Yes;Cadwin=No;Vesper=No;Ortley=No;Pellam=No;Mulgrave=Yes;WebLogin=No;");
  EXPECT_EQ(DocText(server_->Call("MASTERS", "GetMaster", {{"MasterName", "HostsEquiv"}}),
                    "Document/Master/Description"),
            "Equivalent hosts list");
  EXPECT_EQ(HostsEquivItems(), 1u);
  // The signal tower joins the list, and the restarted module drives it.
  const std::vector<std::string> alarms = AlarmDevices();
  ASSERT_FALSE(alarms.empty());
  EXPECT_EQ(alarms.back(), "TOWER-A RUNDLE 127.0.0.1:27113 +");

  // The scripts do what their names say.
  ASSERT_EQ(ReplyResult(RunScript(*server_, "demo/set_flag", "ExecuteScript", {{"a", "on"}})), "Success");
  EXPECT_EQ(ReplyNode(server_->Call("SESSION", "GetGlobalParam", {{"Key", "DEMO_FLAG"}}), "Value"), "on");
  kovel::Lines pairs = RunScript(*server_, "demo/pairs", "ExecuteScript", {}, {"result_records=yes"});
  ASSERT_EQ(ReplyResult(pairs), "Success") << ReplyNode(pairs, "ErrorText");
  pugi::xml_document d;
  kovel::LoadLines(d, pairs);
  std::string results;
  for (pugi::xml_node i : kovel::FindPath(d, "List/ResultRecords").children("Item"))
    results += kovel::XmtReplaceXMLText(i.child("Key").text().get(), false) + "=" +
               kovel::XmtReplaceXMLText(i.child("Value").text().get(), false) + ";";
  EXPECT_EQ(results, "k1=a,b;k2=x y;");

  // The loop runs until it is killed.
  ASSERT_EQ(ReplyResult(RunScript(*server_, "demo/loop", "ForkExecuteScript", {})), "Success");
  const std::string task = WaitActiveTask(*server_, "demo/loop");
  ASSERT_FALSE(task.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(WaitActiveTask(*server_, "demo/loop", std::chrono::milliseconds(0)), task) << "still running after a wait";
  EXPECT_EQ(ReplyResult(server_->Call("SCRIPT", "KillTask", {{"TaskID", task}, {"Signal", "9"}})), "Success");
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    ended = WaitActiveTask(*server_, "demo/loop", std::chrono::milliseconds(0)).empty();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);

  // A second run keeps what is there.
  ASSERT_EQ(RunSeed(server_->Home(), server_->Port(), out), 0) << out;
  EXPECT_EQ(UsersNamed("admin"), 1u);
  EXPECT_EQ(UsersNamed("user1"), 1u);
  EXPECT_EQ(HostsEquivItems(), 1u);
  EXPECT_EQ(AlarmDevices(), alarms);
}

TEST_F(SeedDemo, RefusesAWrongCommandLine) {
  std::string out;
  EXPECT_EQ(RunSeed("/no/such/home", server_->Port(), out), 2) << out;
  // No server on the port: the first request fails and the script stops.
  castra_test::ClosedTcpPort nobody;
  EXPECT_NE(RunSeed(server_->Home(), nobody.Port(), out), 0) << out;
}

// The request tool's payload blocks, from a file or standard input, go
// before the message's end in the order given; a block that breaks the
// document is refused before anything is sent.
TEST(CastraCallBlock, BlocksFromAFileAndFromStandardInput) {
  castra_test::CastraServer s;
  s.Start();
  ASSERT_TRUE(s.WaitModule("MASTERS", "ONLINE"));
  client_test::Scratch dir;
  const std::string tool = std::string(CASTRA_CALL) + " --port " + std::to_string(s.Port()) + " ";
  std::string out;
  ASSERT_EQ(Shell(tool + "MASTERS CreateMaster MasterName=Demo Description=d", out), 0) << out;
  castra_test::WriteFileBytes(dir / "item.xml", "<Document>\r\n  <Item><Name>from-file</Name></Item>\r\n</Document>\r\n");
  EXPECT_EQ(Shell(tool + "MASTERS AddMasterItem MasterName=Demo --block " + (dir / "item.xml"), out), 0) << out;
  EXPECT_EQ(Shell("echo '<Document><Item><Name>from-stdin</Name></Item></Document>' | " + tool +
                      "MASTERS AddMasterItem MasterName=Demo --block -",
                  out),
            0)
      << out;
  pugi::xml_document d;
  kovel::LoadLines(d, s.Call("MASTERS", "GetMaster", {{"MasterName", "Demo"}}));
  std::string names;
  for (pugi::xml_node i : kovel::FindPath(d, "Document/Master/List").children("Item"))
    names += std::string(i.child("Name").text().get()) + ";";
  EXPECT_EQ(names, "from-file;from-stdin;");

  castra_test::WriteFileBytes(dir / "broken.xml", "<Document><Item>");
  EXPECT_EQ(Shell(tool + "MASTERS AddMasterItem MasterName=Demo --block " + (dir / "broken.xml"), out), 2);
  EXPECT_NE(out.find("not well-formed"), std::string::npos) << out;
  EXPECT_EQ(Shell(tool + "MASTERS AddMasterItem MasterName=Demo --block " + (dir / "missing.xml"), out), 2);
  EXPECT_EQ(Shell(tool + "MASTERS AddMasterItem MasterName=Demo --block", out), 2);
}

}  // namespace
