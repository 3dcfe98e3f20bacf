// The NVLogService program with its settings file, started and stopped as a
// service through castra-svc's pid-file back end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Clients/NVLogService/LogRelay.h"
#include "Clients/NVLogService/LogServiceConfig.h"
#include "kovel/AppEventMsg.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs castra-svc through the shell and returns its exit code, a colon and everything it printed,
// stdout and stderr together, so "0:" means success with no output. A command that did not exit
// normally gives -1. Folder stands in single quotes and so must not contain one; Arguments is left
// unquoted so that the shell splits it into words.
std::string Svc(const std::string& Folder, const std::string& Arguments) {
  castra_test::TempDir out;
  std::string command = "CASTRA_SERVICE_DIR='" + Folder + "' " CASTRA_SVC " " + Arguments + " >" + out.Path() + "/o 2>&1";
  int status = std::system(command.c_str());
  return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ":" +
         castra_test::ReadFileBytes(out.Path() + "/o");
}

TEST(LogServiceProgram, RunsAsAServiceAndRelays) {
  castra_test::TempDir dir;
  int console = 0;
  // Bound before the service starts, so the first repeat already has a socket to arrive at.
  int consoleFd = castra_test::OpenLoopbackUdp(console);
  const int receive = castra_test::FreeUdpPort();
  std::string ini = dir.Path() + "/NVLogService.ini";
  // The lower-case section and key, the spaces around the equals sign and the CRLF ends are part
  // of the test: if the port were not read from them, no probe would reach the service.
  castra_test::WriteFileBytes(ini, "[nvlogservice]\r\nreceiveport = " + std::to_string(receive) +
                                       "\r\nRepeatPort=" + std::to_string(console) + "\r\nFolder=" + dir.Path() +
                                       "/logs\r\n");
  castra_test::WriteFileBytes(dir.Path() + "/NVLogService.service",
                              "[Service]\nExecStart=" NVLOGSERVICE " --ini " + ini + "\n");
  ASSERT_EQ(Svc(dir.Path(), "start NVLogService"), "0:");
  ASSERT_EQ(Svc(dir.Path(), "query NVLogService"), "0:4\n");

  // Sent until the service has bound its port and repeats.
  std::string got;
  // UDP drops what arrives before the service has bound its port, so each round sends again and
  // waits up to 200 ms, about 10 s in all. Several probes may therefore be logged.
  for (int i = 0; i < 50 && got.empty(); ++i) {
    kovel::TAppEventMsg sender(receive, "127.0.0.1");
    sender.EnableSender();
    sender.LogMsg("こんにちは", "Probe", 0, 0);
    pollfd p{consoleFd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[4096];
      ssize_t n = ::recv(consoleFd, buf, sizeof buf, 0);
      if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(consoleFd);
  // Only the ASCII part is compared here, because the repeat carries the sender's own bytes; the
  // UTF-8 text is checked in the log file below.
  EXPECT_NE(got.find(":Probe:0:0:"), std::string::npos) << got;

  EXPECT_EQ(Svc(dir.Path(), "stop NVLogService"), "0:");
  bool stopped = false;
  // The stop command may return before the process has ended, and the closing log line is read
  // only after this wait.
  for (int i = 0; i < 100 && !stopped; ++i) {
    stopped = Svc(dir.Path(), "query NVLogService") == "0:1\n";
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stopped);
  std::string log = castra_test::ReadFileBytes(dir.Path() + "/NVLogService.log");
  EXPECT_NE(log.find("NVLogService: stopped after"), std::string::npos) << log;
  // What it asked for, and what the kernel holds: twice the grant, which
  // net.core.rmem_max caps.
  const long rmemMax = std::stol(castra_test::ReadFileBytes("/proc/sys/net/core/rmem_max"));
  const long asked = castra::logservice::DefaultReceiveBuffer;
  // With a cap of 212992 and a larger request, the kernel holds 2 * 212992 = 425984.
  const std::string queue = "receive queue asked " + std::to_string(asked) + " bytes, the kernel holds " +
                            std::to_string(2 * std::min(asked, rmemMax)) + " (";
  EXPECT_NE(log.find(queue), std::string::npos) << queue << "\n" << log;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path() + "/logs")) {
    ++files;
    EXPECT_NE(castra_test::ReadFileBytes(e.path()).find(":Probe:0:0:こんにちは"), std::string::npos);
  }
  // Without this, an empty folder would pass the loop unchecked.
  EXPECT_GE(files, 1);
}

TEST(LogServiceProgram, SettingsFallBackKeyByKey) {
  castra_test::TempDir dir;
  ::setenv("CASTRA_HOME", dir.Path().c_str(), 1);
  auto defaults = castra::logservice::ReadLogServiceConfig(dir.Path() + "/missing.ini");
  EXPECT_EQ(castra::logservice::LogServiceIniPath(), dir.Path() + "/Norvane/NVLogService.ini");
  EXPECT_EQ(defaults.ReceivePort, 2056);
  EXPECT_EQ(defaults.RepeatPort, 2057);
  EXPECT_EQ(defaults.Interval, 21600);
  EXPECT_EQ(defaults.Folder, dir.Path() + "/Norvane/Logs");
  EXPECT_EQ(defaults.LogKeepDays, 30);

  // Each value is unusable in its own way: above 65535, not a number, zero, empty, negative. The
  // port under [Other] is valid, so reading the wrong section would show as 1.
  castra_test::WriteFileBytes(dir.Path() + "/bad.ini",
                              "[NVLogService]\nReceivePort=70000\nRepeatPort=abc\nInterval=0\nFolder=\n"
                              "LogKeepDays=-3\n[Other]\nReceivePort=1\n");
  auto bad = castra::logservice::ReadLogServiceConfig(dir.Path() + "/bad.ini");
  ::unsetenv("CASTRA_HOME");
  EXPECT_EQ(bad.ReceivePort, 2056);
  EXPECT_EQ(bad.RepeatPort, 2057);
  EXPECT_EQ(bad.Interval, 21600);
  EXPECT_EQ(bad.Folder, dir.Path() + "/Norvane/Logs");
  EXPECT_EQ(bad.LogKeepDays, 30);
}

}  // namespace
