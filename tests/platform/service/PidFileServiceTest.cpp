// The pid-file back end with real processes, and castra-svc on top of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/service/PidFileService.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace svc = platform::service;
using castra_test::ErrorOf;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Done();
}

// A service folder; every service still running at the end is killed.
class PidFileServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"Echo", "Slow", "Env"}) {
      int pid = Control.RunningPid(name);
      if (pid > 0) ::kill(-pid, SIGKILL);
    }
  }
  // SIGSTOP to the service's process group; true once its first process
  // stands still (the signal alone only asks it to stop). The group has no
  // parent in its session, so a member that ends while the others are
  // stopped gets them all SIGHUP and SIGCONT from the kernel: a frozen
  // service here starts no short-lived children.
  static bool Freeze(int Pid) {
    if (::kill(-Pid, SIGSTOP) != 0) return false;
    return WaitUntil([&] { return ProcessState(Pid) == 'T'; });
  }
  static char ProcessState(int Pid) {
    std::string stat = ReadFileBytes("/proc/" + std::to_string(Pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }
  void Unit(const std::string& Name, const std::string& Service) {
    WriteFileBytes(Dir.Path() + "/" + Name + ".service",
                   "[Unit]\nDescription=" + Name + "\nExecStart=/bin/false\n\n[Service]\n" + Service);
  }
  castra_test::TempDir Dir;
  svc::TPidFileService Control{Dir.Path()};
};

TEST_F(PidFileServiceTest, StartsDetachedLogsAndStopsWithSigterm) {
  EXPECT_EQ(Control.Query("Echo"), svc::ServiceNotInstalled);
  Unit("Echo", "Type=simple\nExecStart=/bin/sh -c \"echo started in $(pwd); exec sleep 60\"\n");
  EXPECT_EQ(Control.Query("Echo"), svc::ServiceStopped);

  Control.Start("Echo");
  EXPECT_EQ(Control.Query("Echo"), svc::ServiceRunning);
  int pid = Control.RunningPid("Echo");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid) << "the service runs in a session of its own";
  EXPECT_NE(::getppid(), pid);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(Dir.Path() + "/Echo.log").find("started in") != std::string::npos; }));
  EXPECT_NE(ReadFileBytes(Dir.Path() + "/Echo.log").find(Dir.Path()), std::string::npos)
      << "the folder is the working directory";

  // A second start leaves the running process alone.
  Control.Start("Echo");
  EXPECT_EQ(Control.RunningPid("Echo"), pid);

  Control.Stop("Echo");
  EXPECT_TRUE(WaitUntil([&] { return Control.Query("Echo") == svc::ServiceStopped; }));
  EXPECT_EQ(Control.RunningPid("Echo"), 0);
  // Stopping a stopped service is no error; starting it again runs a new process.
  Control.Stop("Echo");
  Control.Start("Echo");
  EXPECT_EQ(Control.Query("Echo"), svc::ServiceRunning);
  EXPECT_NE(Control.RunningPid("Echo"), pid);
}

TEST_F(PidFileServiceTest, ReadsStoppingWhileTheProcessOutlivesTheStop) {
  Unit("Slow", "Environment=PAUSE=1 \"GREETING=two words\"\n"
               "ExecStart=/bin/sh -c 'trap \"sleep $PAUSE; exit 0\" TERM; echo $GREETING; "
               "while :; do sleep 0.05; done'\n");
  Control.Start("Slow");
  ASSERT_EQ(Control.Query("Slow"), svc::ServiceRunning);
  // Its trap is set once it has spoken.
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(Dir.Path() + "/Slow.log").find("two words") != std::string::npos; }));
  Control.Stop("Slow");
  EXPECT_EQ(Control.Query("Slow"), svc::ServiceStopPending);
  EXPECT_NE(ErrorOf([&] { Control.Start("Slow"); }).find("still stopping"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return Control.Query("Slow") == svc::ServiceStopped; }));
  EXPECT_EQ(ReadFileBytes(Dir.Path() + "/Slow.log").find("SIGKILL"), std::string::npos)
      << "a service that ends inside its time-out is not killed";
}

TEST_F(PidFileServiceTest, KillsAServiceThatOutlivesItsStopTimeOut) {
  // A service that ignores SIGTERM (sleep keeps the shell's ignore), running
  // or frozen by SIGSTOP: the stop continues the frozen one, and both then
  // run on until their time-out.
  struct Case {
    bool Freeze;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Freeze ? "frozen" : "running");
    ::unlink((Dir.Path() + "/Slow.log").c_str());
    Unit("Slow", "TimeoutStopSec=300ms\n"
                 "ExecStart=/bin/sh -c 'trap \"\" TERM; echo ready; exec sleep 600'\n");
    Control.Start("Slow");
    const int pid = Control.RunningPid("Slow");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(Dir.Path() + "/Slow.log").find("ready") != std::string::npos; }));
    if (c.Freeze) {
      ASSERT_TRUE(Freeze(pid));
    }
    Control.Stop("Slow");
    EXPECT_TRUE(WaitUntil([&] { return Control.Query("Slow") == svc::ServiceStopped; }));
    EXPECT_EQ(Control.RunningPid("Slow"), 0);
    EXPECT_NE(ReadFileBytes(Dir.Path() + "/Slow.log")
                  .find("Slow.service: still running after its stop time-out; killed with SIGKILL."),
              std::string::npos);
    // Started again afresh.
    Control.Start("Slow");
    EXPECT_EQ(Control.Query("Slow"), svc::ServiceRunning);
    EXPECT_NE(Control.RunningPid("Slow"), pid);
    ::kill(-Control.RunningPid("Slow"), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return Control.Query("Slow") == svc::ServiceStopped; }));
  }
}

TEST_F(PidFileServiceTest, AFrozenServiceEndsOnItsStopAsARunningOneWould) {
  // SIGTERM waits while a process is stopped; the stop continues it, so it
  // ends at once, by SIGTERM or by its own handler, long before its
  // time-out (90 s) and without SIGKILL.
  struct Case {
    const char* Exec;
    const char* Said;  // what it writes on its way out
  } cases[] = {
      {"/bin/sh -c 'echo ready; exec sleep 600'", ""},
      {"/bin/sh -c 'trap \"echo ending cleanly; exit 0\" TERM; echo ready; sleep 600 & wait'", "ending cleanly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Exec);
    ::unlink((Dir.Path() + "/Slow.log").c_str());
    Unit("Slow", std::string("ExecStart=") + c.Exec + "\n");
    Control.Start("Slow");
    const int pid = Control.RunningPid("Slow");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(Dir.Path() + "/Slow.log").find("ready") != std::string::npos; }));
    ASSERT_TRUE(Freeze(pid));
    Control.Stop("Slow");
    EXPECT_TRUE(WaitUntil([&] { return Control.Query("Slow") == svc::ServiceStopped; }));
    std::string log = ReadFileBytes(Dir.Path() + "/Slow.log");
    EXPECT_NE(log.find(c.Said), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGKILL"), std::string::npos) << log;
  }
}

TEST_F(PidFileServiceTest, StalePidFilesReadStopped) {
  Unit("Echo", "ExecStart=/bin/sleep 60\n");
  // A pid that has ended, and a live pid (this test) with another start time.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  for (std::string text : {std::to_string(gone) + "\n", std::to_string(::getpid()) + "\n1\n", std::string("junk\n"),
                           std::string("")}) {
    WriteFileBytes(Dir.Path() + "/Echo.pid", text);
    EXPECT_EQ(Control.Query("Echo"), svc::ServiceStopped) << text;
    Control.Stop("Echo");  // signals nobody
  }
}

TEST_F(PidFileServiceTest, RefusesWithAReason) {
  Unit("NoExec", "Type=simple\n");
  Unit("Missing", "ExecStart=/nonexistent/program --flag\n");
  Unit("Quote", "ExecStart=/bin/echo \"open\n");
  struct Case {
    std::function<void()> Call;
    const char* Reason;
  } cases[] = {
      {[&] { Control.Start("Absent"); }, "Unit Absent.service not found."},
      {[&] { Control.Stop("Absent"); }, "Unit Absent.service not loaded."},
      {[&] { Control.Start("NoExec"); }, "has no ExecStart"},
      {[&] { Control.Start("Missing"); }, "/nonexistent/program: No such file or directory"},
      {[&] { Control.Start("Quote"); }, "unbalanced quotes"},
      {[&] { Control.Start("../Missing"); }, "invalid service name"},
      {[&] { Control.Query("-h"); }, "invalid service name"},
  };
  for (const auto& c : cases) {
    std::string error = ErrorOf(c.Call);
    EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Reason << " / " << error;
  }
  EXPECT_EQ(Control.Query("Missing"), svc::ServiceStopped);
  EXPECT_EQ(Control.RunningPid("Missing"), 0);
}

// castra-svc with the environment given, its exit status and both outputs.
struct TCommand {
  int Status = -1;
  std::string Out, Err;
};

TCommand RunSvc(const std::string& Folder, const std::string& Arguments) {
  castra_test::TempDir out;
  std::string command = "CASTRA_SERVICE_DIR='" + Folder + "' " CASTRA_SVC " " + Arguments + " >" + out.Path() +
                        "/o 2>" + out.Path() + "/e";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out.Path() + "/o"),
          ReadFileBytes(out.Path() + "/e")};
}

TEST_F(PidFileServiceTest, CommandLine) {
  Unit("Echo", "ExecStart=/bin/sleep 60\n");
  struct Case {
    const char* Arguments;
    int Status;
    const char* Out;
    const char* Err;
  } cases[] = {
      {"query Absent", 0, "0\n", ""},
      {"query Echo.service", 0, "1\n", ""},
      {"start Echo", 0, "", ""},
      {"query Echo", 0, "4\n", ""},
      {"stop Echo.service", 0, "", ""},
      {"start Absent", 1, "", "castra-svc: Unit Absent.service not found.\n"},
      {"restart Echo", 2, "", "unknown command restart"},
      {"query", 2, "", "Usage: castra-svc query|start|stop NAME"},
      {"query 'a;b'", 2, "", "invalid service name: a;b"},
  };
  for (const auto& c : cases) {
    TCommand r = RunSvc(Dir.Path(), c.Arguments);
    EXPECT_EQ(r.Status, c.Status) << c.Arguments << ": " << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Arguments;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Arguments << ": " << r.Err;
  }
  EXPECT_TRUE(WaitUntil([&] { return RunSvc(Dir.Path(), "query Echo").Out == "1\n"; }));
}

}  // namespace
