// The log service with real UDP sockets on free ports of 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Clients/NVLogService/LogRelay.h"
#include "kovel/AppEventMsg.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using castra::logservice::TLogRelay;
using castra::logservice::TLogServiceConfig;

namespace {

using castra_test::FreeUdpPort;

void SendTo(int Port, const std::string& Bytes) { castra_test::UdpSender(Port).Send(Bytes); }

// Every datagram waiting on Fd, within a short wait for the first.
std::vector<std::string> Drain(int Fd) {
  std::vector<std::string> got;
  char buf[65536];
  pollfd p{Fd, POLLIN, 0};
  while (::poll(&p, 1, got.empty() ? 1000 : 100) > 0) {
    ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
    if (n < 0) break;
    got.emplace_back(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::vector<std::string> LinesOf(const std::string& Path) {
  std::ifstream in(Path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> LogFiles(const std::string& Folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder)) names.insert(e.path().filename().string());
  return names;
}

// A relay on free ports, its folder below a temporary one, and the console's
// side: a socket on the repeat port.
class LogRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Console = castra_test::OpenLoopbackUdp(Config.RepeatPort);
    Config.ReceivePort = FreeUdpPort();
    Config.Folder = Dir.Path() + "/logs";
  }
  void TearDown() override { ::close(Console); }
  // Runs the relay until it has received Count datagrams (10 s at most).
  void RunUntil(TLogRelay& Relay, long Count) {
    for (int i = 0; i < 100 && Relay.Received() < Count; ++i) Relay.RunFor(100);
    ASSERT_EQ(Relay.Received(), Count);
  }
  castra_test::TempDir Dir;
  TLogServiceConfig Config;
  int Console = -1;
};

TEST_F(LogRelayTest, RepeatsEveryDatagramAndWritesOneLineEach) {
  TLogRelay relay(Config);
  relay.Open();
  const std::string event = "2026/12/14 03.04.05:1234:host1:\x83\x8D\x83\x4F:0:0:text: with colon";  // ログ
  const std::vector<std::string> sent = {
      event,
      std::string(16, 'x'),                    // too short for a time stamp
      std::string(4096, 'k'),                  // longer than any event line
      std::string("\xFF\xFE\x81", 3),          // not CP932
      "no colons at all",
      "two\r\nlines\0inside",
  };
  SendTo(Config.ReceivePort, "");  // carries nothing: neither repeated nor written
  for (const auto& d : sent) SendTo(Config.ReceivePort, d);
  RunUntil(relay, static_cast<long>(sent.size()));

  EXPECT_EQ(Drain(Console), sent) << "repeated byte for byte, in order";
  auto lines = LinesOf(relay.CurrentFile());
  ASSERT_EQ(lines.size(), sent.size());
  EXPECT_EQ(lines[0], "2026/12/14 03.04.05:1234:host1:ログ:0:0:text: with colon");
  EXPECT_EQ(lines[1], sent[1]);
  EXPECT_EQ(lines[2], sent[2]);
  EXPECT_NE(lines[3].find("\xEF\xBF\xBD"), std::string::npos) << "bad bytes show as U+FFFD";
  EXPECT_EQ(lines[4], sent[4]);
  EXPECT_EQ(lines[5], "two  lines");
  EXPECT_EQ(fs::path(relay.CurrentFile()).parent_path(), Config.Folder);
  std::string name = fs::path(relay.CurrentFile()).filename();
  std::time_t now = std::time(nullptr);
  EXPECT_TRUE(name == TLogRelay::FileNameFor(now) || name == TLogRelay::FileNameFor(now - 1))
      << name << ": msg<yyyymmddhhnnss>.log of the start";
}

TEST_F(LogRelayTest, FlushRequestAndIntervalStartNewFiles) {
  EXPECT_TRUE(TLogRelay::IsFlushRequest("$FLUSHLOG$"));
  EXPECT_TRUE(TLogRelay::IsFlushRequest("2026/01/02 03.04.05:1:h:LogConsole:0:0:$FLUSHLOG$"));
  EXPECT_FALSE(TLogRelay::IsFlushRequest("2026/01/02 03.04.05:1:h:m:0:0:say $FLUSHLOG$"));
  EXPECT_FALSE(TLogRelay::IsFlushRequest("h:m:0:0:$FLUSHLOG$"));

  Config.Interval = 2;
  TLogRelay relay(Config);
  relay.Open();
  std::string first = relay.CurrentFile();
  SendTo(Config.ReceivePort, "before the flush");
  RunUntil(relay, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The console's flush button sends through the event sender.
  kovel::TAppEventMsg sender(Config.ReceivePort, "127.0.0.1");
  sender.EnableSender();
  sender.LogMsg("$FLUSHLOG$", "LogConsole", 0, 0);
  SendTo(Config.ReceivePort, "after the flush");
  RunUntil(relay, 3);
  std::string second = relay.CurrentFile();
  ASSERT_NE(first, second);
  auto old = LinesOf(first);
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0], "before the flush");
  EXPECT_NE(old[1].find(":LogConsole:0:0:$FLUSHLOG$"), std::string::npos);
  EXPECT_EQ(LinesOf(second), std::vector<std::string>{"after the flush"});
  EXPECT_EQ(Drain(Console).size(), 3u) << "the flush request is repeated to the console too";

  // Two seconds on, the interval starts the next file by itself.
  relay.RunFor(2300);
  EXPECT_NE(relay.CurrentFile(), second);
  EXPECT_EQ(LogFiles(Config.Folder).size(), 3u);
}

TEST_F(LogRelayTest, DeletesOnlyItsOwnOldFiles) {
  fs::create_directories(Config.Folder);
  fs::create_directories(Dir.Path() + "/elsewhere");
  auto make = [&](const std::string& Path, int AgeDays) {
    castra_test::WriteFileBytes(Path, "x\n");
    timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - AgeDays * 86400L;
    ::utimes(Path.c_str(), times);
  };
  const std::string f = Config.Folder + "/";
  make(f + "msg20200101000000.log", 40);  // old: goes
  make(f + "msg20200102000000.log", 10);  // young: stays
  make(f + "other.log", 40);              // not ours
  make(f + "msg2020.log", 40);            // not ours
  make(f + "msg20200101000000.log.bak", 40);
  make(Dir.Path() + "/elsewhere/target", 40);
  fs::create_symlink(Dir.Path() + "/elsewhere/target", f + "msg20200103000000.log");
  Config.LogKeepDays = 0;
  TLogRelay(Config).RemoveOldFiles(std::time(nullptr));
  EXPECT_EQ(LogFiles(Config.Folder).size(), 6u) << "LogKeepDays 0 keeps everything";

  Config.LogKeepDays = 30;
  TLogRelay relay(Config);
  relay.Open();  // starting a file clears the old ones
  auto left = LogFiles(Config.Folder);
  EXPECT_EQ(left.count("msg20200101000000.log"), 0u);
  for (const char* kept : {"msg20200102000000.log", "other.log", "msg2020.log", "msg20200101000000.log.bak",
                           "msg20200103000000.log"})
    EXPECT_EQ(left.count(kept), 1u) << kept;
  EXPECT_TRUE(fs::exists(Dir.Path() + "/elsewhere/target"));
}

// Checks the lines of a flood of "flood <n>" for n from First below End:
// each of the service's gap lines names how many numbers are missing
// between the flood lines around it, with the running total (Before lost
// already), and every number is either there or told lost. The total told.
long ExpectEveryLossTold(const std::vector<std::string>& Lines, long First, long End, long Before) {
  static const std::regex gap(
      R"(^\d{4}/\d\d/\d\d \d\d\.\d\d\.\d\d:0:[^:]+:NVLogService:7:0:)"
      R"(ReceiveLog:\*WARNING\* (\d+) messages lost here, the receive queue was full \((\d+) lost since the start\)$)");
  long next = First, told = 0, pending = 0;
  for (const auto& line : Lines) {
    std::smatch m;
    if (std::regex_match(line, m, gap)) {
      pending += std::stol(m[1]);
      told += std::stol(m[1]);
      EXPECT_EQ(std::stol(m[2]), Before + told) << line;
      continue;
    }
    EXPECT_EQ(line.rfind("flood ", 0), 0u) << line;
    const long n = std::stol(line.substr(6));
    EXPECT_EQ(n, next + pending) << "the gap told before flood " << n;
    next = n + 1;
    pending = 0;
  }
  EXPECT_EQ(End, next + pending) << "the gap told after the last line";
  return told;
}

// A flood faster than the service writes, into a receive queue of a few
// dozen datagrams: every datagram lost is told in the file, where it fell.
TEST_F(LogRelayTest, AFloodsLossesAreToldInTheFileWhereTheyFell) {
  TLogRelay relay(Config, 16384);
  relay.Open();

  // A sender as fast as it can while the service reads in short turns.
  constexpr long kFlood = 100000;
  std::atomic<bool> done{false};
  std::thread flood([&] {
    castra_test::UdpSender sender(Config.ReceivePort);
    for (long n = 0; n < kFlood; ++n) sender.Send("flood " + std::to_string(n));
    done = true;
  });
  while (!done) {
    relay.RunFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  flood.join();
  relay.RunFor(200);
  const auto during = LinesOf(relay.CurrentFile());
  const long lost = ExpectEveryLossTold(during, 0, kFlood, 0);
  EXPECT_GT(lost, 0);
  EXPECT_EQ(relay.Missed(), lost);
  EXPECT_EQ(relay.Received() + lost, kFlood);

  // A burst that ends in drops, with nothing after it for a while: told
  // when the queue has been read, before the next line, and to the console
  // as well, among the repeats.
  Drain(Console);
  {
    castra_test::UdpSender sender(Config.ReceivePort);
    for (long n = kFlood; n < kFlood + 1000; ++n) sender.Send("flood " + std::to_string(n));
  }
  relay.RunFor(200);
  const auto beforeNext = LinesOf(relay.CurrentFile());
  ASSERT_GT(beforeNext.size(), during.size());
  EXPECT_NE(beforeNext.back().find(":NVLogService:7:0:"), std::string::npos)
      << "told without waiting for the next datagram: " << beforeNext.back();
  SendTo(Config.ReceivePort, "flood " + std::to_string(kFlood + 1000));
  RunUntil(relay, relay.Received() + 1);
  const auto all = LinesOf(relay.CurrentFile());
  const std::vector<std::string> burst(all.begin() + static_cast<std::ptrdiff_t>(during.size()), all.end());
  ASSERT_GE(burst.size(), 3u);
  EXPECT_GT(ExpectEveryLossTold(burst, kFlood, kFlood + 1001, lost), 0);
  EXPECT_EQ(burst.back(), "flood " + std::to_string(kFlood + 1000));
  const std::string told = burst[burst.size() - 2];
  EXPECT_NE(told.find(":NVLogService:7:0:"), std::string::npos) << told;
  std::vector<std::string> repeats;
  for (const auto& d : Drain(Console)) repeats.push_back(platform::Cp932ToUtf8(d));
  EXPECT_EQ(repeats, burst) << "the console is told the gap between the same lines";
}

TEST_F(LogRelayTest, OpenFailsWithTheReason) {
  int busy = castra_test::OpenLoopbackUdp(Config.ReceivePort);
  std::string error = castra_test::ErrorOf([&] { TLogRelay(Config).Open(); });
  ::close(busy);
  EXPECT_NE(error.find("cannot receive on 127.0.0.1:" + std::to_string(Config.ReceivePort)), std::string::npos)
      << error;
  castra_test::WriteFileBytes(Dir.Path() + "/file", "");
  Config.Folder = Dir.Path() + "/file/logs";
  error = castra_test::ErrorOf([&] { TLogRelay(Config).Open(); });
  EXPECT_NE(error.find("cannot make the folder"), std::string::npos) << error;
}

}  // namespace
