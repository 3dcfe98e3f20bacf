// The server's open files as peers meet them: the real Castra program
// started under an open-file limit (as prlimit --nofile=SOFT:HARD starts
// it), with real connections on 127.0.0.1 that began a command line and
// wait in the middle of it, beside the CSV and HTTP listeners; 127.0.0.2
// stands for another host.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Castra/csvclient/CsvPacket.h"
#include "Castra/csvif/CsvWire.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/RawPeer.h"
#include "support/UserCalls.h"

using namespace castra_test;
using Clock = std::chrono::steady_clock;

namespace {

// The descriptors process Pid has open; with Sockets, its sockets alone.
int OpenDescriptors(pid_t Pid, bool Sockets = false) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code gone;
    if (!Sockets || std::filesystem::read_symlink(it->path(), gone).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// The fewest the process has open over half a second: a connection that
// just ended may still hold its socket for a moment.
int SettledDescriptors(pid_t Pid, bool Sockets = false) {
  int fewest = OpenDescriptors(Pid, Sockets);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fewest = std::min(fewest, OpenDescriptors(Pid, Sockets));
  }
  return fewest;
}

// The lowest descriptor number process Pid has free: with its open-file
// limit set to it, the process can open nothing more.
int LowestFreeDescriptor(pid_t Pid) {
  std::set<int> taken;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    taken.insert(std::stoi(it->path().filename().string()));
  }
  int n = 0;
  while (taken.count(n) != 0) ++n;
  return n;
}

long HardOpenFiles() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_max == RLIM_INFINITY ? 1L << 20 : static_cast<long>(r.rlim_max);
}

// The test holds hundreds of connections itself.
void RaiseOwnOpenFiles() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

// Sets the soft open-file limit of a running process (prlimit --pid).
bool SetSoftOpenFiles(pid_t Pid, long Soft) {
  rlimit now{};
  if (prlimit(Pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  now.rlim_cur = static_cast<rlim_t>(Soft);
  return prlimit(Pid, RLIMIT_NOFILE, &now, nullptr) == 0;
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::seconds Limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + Limit;
  while (Clock::now() < end) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Done();
}

// A request sent from the address From (RawMessage), its reply lines;
// empty when the exchange failed.
kovel::Lines CallFrom(CastraServer& S, const std::string& From, const kovel::Lines& Request) {
  std::string reply;
  const std::string answer =
      RawMessage(S.Host(), S.Port(), "SMG:", kovel::TransportCipher::RC2, kovel::LinesToBytes(Request), reply, From);
  EXPECT_EQ(answer, "OK") << From;
  return answer == "OK" ? kovel::BytesToLines(reply) : kovel::Lines();
}

bool Succeeded(const kovel::Lines& Reply) {
  EXPECT_EQ(ReplyResult(Reply), "Success") << ReplyNode(Reply, "ErrorText");
  return ReplyResult(Reply) == "Success";
}

kovel::Lines BasicRequest(const std::string& Command) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("BASIC", Command, q, {});
  return q;
}

// A MASTERS request naming Master; with Item, a Document/Item of those
// fields.
kovel::Lines MasterRequest(const std::string& Command, const std::string& Master,
                           const user_test::Fields& Item = {}) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("MASTERS", Command, q, {});
  kovel::AddRequestNode("MasterName", Master, q);
  if (Item.empty()) return q;
  pugi::xml_document d;
  kovel::LoadLines(d, q);
  pugi::xml_node item = d.document_element().append_child("Document").append_child("Item");
  for (const auto& [k, v] : Item) item.append_child(k.c_str()).text().set(v.c_str());
  return kovel::SaveLines(d);
}

// Connections that began a command line ("SMG", no end yet): each holds a
// connection thread of the server until the data wait ends.
std::vector<std::unique_ptr<RawPeer>> BeginConnections(int Port, int Count) {
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < Count; ++i) {
    peers.push_back(std::make_unique<RawPeer>("127.0.0.1", Port));
    if (!peers.back()->ok()) break;
    peers.back()->Send("SMG");
  }
  return peers;
}

}  // namespace

// Under the soft limit of 1,024 most shells and systemd give, a server
// allowed 900 connections served 560 begun ones with every descriptor it
// had and left every other request hanging. It now raises the soft limit
// to the hard one (a served connection takes two descriptors: its socket
// and its thread's wait set).
TEST(OpenFiles, ARequestBesideHundredsOfBegunConnectionsIsAnswered) {
  const long hard = HardOpenFiles();
  if (hard < 2048) GTEST_SKIP() << "the hard open-file limit is " << hard << ": no room above 1024";
  RaiseOwnOpenFiles();
  CastraServer::Options o;
  o.OpenFilesSoft = 1024;
  o.OpenFilesHard = hard;
  o.Settings["ServiceMain/MaxConnections"] = "900";
  CastraServer s(o);
  s.Start();
  EXPECT_TRUE(s.Log().WaitForLine("ServiceMain", "ServiceMain: open-file limit raised from 1024 to " +
                                                     std::to_string(hard)));
  EXPECT_TRUE(s.Log().WaitFor("listener limits: connections 900, "));
  ASSERT_TRUE(s.WaitSettled()) << s.StderrText();

  const int before = SettledDescriptors(s.Pid());
  const int socketsBefore = SettledDescriptors(s.Pid(), true);
  const auto held = BeginConnections(s.Port(), 560);
  ASSERT_EQ(held.size(), 560u);
  ASSERT_TRUE(held.back()->ok());
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(s.Pid(), true) >= socketsBefore + 560; }))
      << OpenDescriptors(s.Pid(), true) << " sockets open, " << socketsBefore << " before";
  // Two each: the socket and the wait set of the thread serving it.
  EXPECT_LE(OpenDescriptors(s.Pid()), before + 2 * 560 + 20);

  const auto start = Clock::now();
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // a guard against a hang
  EXPECT_FALSE(s.Log().Contains("closed at once"));
}

// Under a hard limit of 1,024 the listeners together keep to half the
// open files: 400 connections offered to each of the protocol listener,
// CSVIF and the HTTP gateway from this host took the server to all its
// descriptors, so requests of other hosts were reset and the modules
// could open no file. Now the three share one budget (170 connections at
// three descriptors each), of which one address holds three quarters at
// most; a connection past it is closed at once (the HTTP gateway answers
// 503 first), and a request from another address is served, CreateUser
// and AddMasterItem among them.
TEST(OpenFiles, UnderAHardLimitTheListenersTogetherLeaveHalfTheOpenFilesAndServeOtherHosts) {
  RaiseOwnOpenFiles();
  FirebirdScratch scratch;
  CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(scratch));
  o.OpenFilesSoft = o.OpenFilesHard = 1024;
  const int csvPort = ServerTcpPort(), httpPort = ServerTcpPort();
  o.Settings["ServiceMain/MaxConnections"] = "900";
  o.Settings["Class/CSVIF/ServerPort"] = std::to_string(csvPort);
  o.Settings["Class/CSVIF/MaxConnections"] = "900";
  o.Settings["Class/WebProxy/AutoOnline"] = "True";
  o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(httpPort);
  o.Settings["Class/WebProxy/MaxConnections"] = "900";
  CastraServer s(o);
  s.Start();
  for (const char* setting : {"ServiceMain/MaxConnections", "Class/CSVIF/MaxConnections",
                              "Class/WebProxy/MaxConnections"}) {
    EXPECT_TRUE(s.Log().WaitFor(std::string(setting) + " 900 is more than the server can hold; 170 is used "
                                "(bounded by the open-file limit, 1024)")) << setting;
  }
  EXPECT_TRUE(s.Log().WaitFor("listener limits: connections 170, per peer 32, allowed networks any, open files "
                              "1024, all listeners together 170"));
  EXPECT_FALSE(s.Log().Contains("open-file limit raised"));
  for (const char* m : {"USER", "MASTERS", "CSVIF", "WEBPROXY", "LAST"}) ASSERT_TRUE(s.WaitModule(m, "ONLINE")) << m;
  ASSERT_TRUE(Succeeded(CallFrom(s, "127.0.0.2", MasterRequest("CreateMaster", "Sites"))));

  // 400 connections to each listener from this host, in turns, each
  // waiting for its peer to speak (the protocol's begun a command line).
  const int before = SettledDescriptors(s.Pid());
  std::vector<std::unique_ptr<csv_test::TRawPeer>> flood;
  for (int i = 0; i < 400; ++i) {
    for (int port : {s.Port(), csvPort, httpPort}) {
      flood.push_back(std::make_unique<csv_test::TRawPeer>(port));
      ASSERT_TRUE(flood.back()->Connected());
      if (port == s.Port()) flood.back()->Send("SMG");
    }
  }
  // This host holds its share, 128 of the 170; every other connection is
  // closed at once, the HTTP gateway's after a 503.
  int answered503 = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (auto it = flood.begin(); it != flood.end();) {
      bool closed = false;
      const std::string got = (*it)->ReadUntilClosed(std::chrono::milliseconds(2), &closed);
      if (got.rfind("HTTP/1.1 503 Service Unavailable", 0) == 0) ++answered503;
      it = closed ? flood.erase(it) : it + 1;
    }
    return flood.size() <= 128;
  })) << flood.size() << " connections held";
  EXPECT_EQ(flood.size(), 128u);
  EXPECT_GT(answered503, 0);
  // The listeners took no more than half the open files.
  const int during = OpenDescriptors(s.Pid());
  EXPECT_LE(during, before + 512) << before << " before";
  EXPECT_LT(during, 700);
  EXPECT_TRUE(s.Log().WaitForMessage("ServiceMain:*WARNING* connection from 127.0.0.1 closed at once: the peer "
                                     "holds its share of all the listeners' connections"));

  // Another host is served meanwhile, on every listener, and the modules
  // open their files.
  const auto start = Clock::now();
  EXPECT_TRUE(Succeeded(CallFrom(s, "127.0.0.2", BasicRequest("GetServerInfo"))));
  EXPECT_TRUE(Succeeded(CallFrom(s, "127.0.0.2", user_test::Request("CreateUser", {}, {},
                                                                     user_test::UserDoc("U1", "tanaka")))));
  EXPECT_TRUE(Succeeded(CallFrom(s, "127.0.0.2", MasterRequest("AddMasterItem", "Sites", {{"Code", "1"}}))));
  {
    csv_test::TRawPeer csv(csvPort, "127.0.0.2");
    ASSERT_TRUE(csv.Send(castra::csvif::EncodePacket("CS", "10", "NOSUCHSCRIPT", "A", "1")));
    bool closed = false;
    const std::string reply = csv.ReadUntilClosed(std::chrono::seconds(10), &closed);
    ASSERT_GE(reply.size(), castra::csvif::kHeaderSize) << "no CSV reply";
    EXPECT_EQ(castra::csvif::DecodeHeader(reply.data()).PacketType, "REPLY");
  }
  {
    csv_test::TRawPeer http(httpPort, "127.0.0.2");
    ASSERT_TRUE(http.Send("GET /command/nosuchpage HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string answer = http.ReadUntilClosed(std::chrono::seconds(10));
    EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
    EXPECT_EQ(answer.find(" 503 "), std::string::npos) << answer;
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // a guard against a hang
  // This host, holding its share, is closed at once.
  RawPeer past("127.0.0.1", s.Port());
  past.Send("SMG");
  EXPECT_TRUE(past.ClosedSilently(5000));  // a guard against a hang

  flood.clear();
  EXPECT_TRUE(Succeeded(CallFrom(s, "127.0.0.1", BasicRequest("GetServerInfo"))));
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}

// When the server has no descriptor left (its limit lowered under it), a
// connection is taken with the descriptor kept in reserve and closed at
// once, never left waiting; that is said, once a second at most. A
// connection thread that took the number the reserve gave up for a moment
// (two threads woken for one connection) left the reserve gone and the
// next connections waiting until a descriptor came free.
TEST(OpenFiles, WithNoDescriptorLeftAConnectionIsClosedAtOnceAndSaidSo) {
  RaiseOwnOpenFiles();
  CastraServer::Options o;
  o.OpenFilesSoft = o.OpenFilesHard = 1024;
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitSettled()) << s.StderrText();

  // The limit is lowered under the server to the lowest number it has
  // free, so that it can open nothing.
  const pid_t pid = s.Pid();
  const int open = LowestFreeDescriptor(pid);
  ASSERT_TRUE(SetSoftOpenFiles(pid, open));
  // What became of a connection that asks for an exchange: "closed" at
  // once, or "served" ("OK") with a number the server freed meanwhile (a
  // connection thread that ended closes its wait set); never left waiting.
  std::vector<std::unique_ptr<RawPeer>> served;
  auto outcome = [&] {
    auto peer = std::make_unique<RawPeer>("127.0.0.1", s.Port());
    EXPECT_TRUE(peer->ok());
    peer->SendLine("SMG:100");
    const std::string answer = peer->Receive(5000);  // a guard against a hang
    if (answer == "OK") {
      served.push_back(std::move(peer));
      return "served";
    }
    return answer.empty() && peer->Closed() ? "closed" : "waiting";
  };
  int shed = 0;
  for (int i = 0; i < 20 && shed < 4; ++i) {
    const std::string what = outcome();
    ASSERT_NE(what, "waiting");
    if (what == "closed") ++shed;
  }
  EXPECT_EQ(shed, 4) << "connections closed for want of a descriptor";
  EXPECT_TRUE(s.Log().WaitFor("ServiceMain:*WARNING* connection from 127.0.0.1 closed at once: no descriptor was "
                              "free to take it (Too many open files; the open-file limit is " +
                              std::to_string(open) + ")"));

  ASSERT_TRUE(SetSoftOpenFiles(pid, 1024));
  served.clear();
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_TRUE(s.Running());
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}
