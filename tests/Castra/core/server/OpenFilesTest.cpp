// The server's open files as peers meet them: the real Castra program
// started under an open-file limit (as prlimit --nofile=SOFT:HARD starts
// it), with real connections on 127.0.0.1 that began a command line and
// wait in the middle of it.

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

#include "support/CastraServer.h"
#include "support/RawPeer.h"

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

// Under a hard limit of 1,024 the connection limit is held to what the
// descriptors allow, with a line at start; a connection past it is closed
// at once, and so is one that comes when the server has no descriptor
// left (its limit lowered under it): taken with the descriptor kept in
// reserve, never left waiting. Both are said, once a second at most.
TEST(OpenFiles, UnderALowLimitConnectionsPastItAreClosedAtOnceAndSaidSo) {
  RaiseOwnOpenFiles();
  CastraServer::Options o;
  o.OpenFilesSoft = o.OpenFilesHard = 1024;
  o.Settings["ServiceMain/MaxConnections"] = "900";
  CastraServer s(o);
  s.Start();
  EXPECT_TRUE(s.Log().WaitForLine("ServiceMain",
                                  "ServiceMain:*WARNING* ServiceMain/MaxConnections 900 is more than the server can "
                                  "hold; 170 is used (bounded by the open-file limit, 1024)"));
  EXPECT_TRUE(s.Log().WaitFor("listener limits: connections 170, "));
  EXPECT_FALSE(s.Log().Contains("open-file limit raised"));
  ASSERT_TRUE(s.WaitSettled()) << s.StderrText();

  {
    const int socketsBefore = SettledDescriptors(s.Pid(), true);
    const auto held = BeginConnections(s.Port(), 170);
    ASSERT_EQ(held.size(), 170u);
    ASSERT_TRUE(held.back()->ok());
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(s.Pid(), true) >= socketsBefore + 170; }));
    for (int i = 0; i < 3; ++i) {
      RawPeer past("127.0.0.1", s.Port());
      past.Send("SMG");
      EXPECT_TRUE(past.ClosedSilently(5000));  // a guard against a hang
    }
    EXPECT_TRUE(s.Log().WaitForMessage(
        "ServiceMain:*WARNING* connection from 127.0.0.1 closed at once: all connections are taken"));
  }

  // The held connections end; then the limit is lowered under the
  // server to the lowest number it has free, so that it can open nothing.
  const pid_t pid = s.Pid();
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(pid) < 100; })) << OpenDescriptors(pid);
  const int open = LowestFreeDescriptor(pid);
  ASSERT_TRUE(SetSoftOpenFiles(pid, open));
  // A number the server freed meanwhile may take one connection more.
  std::vector<std::unique_ptr<RawPeer>> served;
  bool shed = false;
  for (int i = 0; i < 5 && !shed; ++i) {
    auto peer = std::make_unique<RawPeer>("127.0.0.1", s.Port());
    ASSERT_TRUE(peer->ok());
    peer->Send("SMG");
    shed = peer->ClosedSilently(1500);
    if (!shed) served.push_back(std::move(peer));
  }
  EXPECT_TRUE(shed) << "no connection was closed for want of a descriptor";
  EXPECT_TRUE(s.Log().WaitFor("ServiceMain:*WARNING* connection from 127.0.0.1 closed at once: no descriptor was "
                              "free to take it (Too many open files; the open-file limit is " +
                              std::to_string(open) + ")"));
  // Nothing waits in the queue: the next connections are closed at once
  // too, and the server does not spin on them.
  for (int i = 0; i < 3; ++i) {
    RawPeer again("127.0.0.1", s.Port());
    again.Send("SMG");
    EXPECT_TRUE(again.ClosedSilently(1500));
  }

  ASSERT_TRUE(SetSoftOpenFiles(pid, 1024));
  served.clear();
  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
  EXPECT_TRUE(s.Running());
  EXPECT_EQ(s.Stop(), 0) << s.StderrText();
}
