// The systemd back end's command lines and state numbers, and the unit file
// reading of the pid-file back end.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/service/SystemdService.h"
#include "platform/service/UnitFile.h"
#include "support/TestSupport.h"

namespace svc = platform::service;
using Words = std::vector<std::string>;

// The builders take the bare name and add ".service" themselves. Comparing whole word lists pins
// the order and the splitting, so each argument reaches systemctl as one word without a shell.
TEST(SystemdService, CommandLinesAreArgumentLists) {
  EXPECT_EQ(svc::SystemctlQueryArgs("NVLogService"),
            (Words{"systemctl", "show", "-p", "LoadState,ActiveState", "--value", "NVLogService.service"}));
  // --no-block makes systemctl return once the job is queued, so the caller has to query the state
  // to learn when the service has really stopped.
  EXPECT_EQ(svc::SystemctlControlArgs("stop", "NVAppService"),
            (Words{"systemctl", "stop", "--no-ask-password", "--no-block", "NVAppService.service"}));
}

// The load state counts as well as the active state: "inactive" gives 0 with "not-found" but 1
// with "loaded" or "masked". A failed unit counts as stopped and a reloading one as running.
TEST(SystemdService, StateNumbers) {
  struct Case {
    const char* Load;
    const char* Active;
    int State;
  } cases[] = {
      {"not-found", "inactive", 0}, {"", "", 0},
      {"loaded", "inactive", 1},    {"loaded", "failed", 1},
      {"loaded", "activating", 2},  {"loaded", "deactivating", 3},
      {"loaded", "active", 4},      {"loaded", "reloading", 4},
      {"masked", "inactive", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(svc::StateFromSystemd(c.Load, c.Active), c.State) << c.Load << "/" << c.Active;
}

TEST(SystemdService, NamesThatCouldBePathsOrOptionsAreRefused) {
  for (const char* good : {"NVLogService", "getty@tty1", "a.b-c_d"}) EXPECT_TRUE(svc::ValidServiceName(good)) << good;
  // A leading dash would be read by systemctl as an option, and a slash could lead out of the unit
  // folder.
  for (const char* bad : {"", "-h", "--all", ".hidden", "../x", "a/b", "a b", "a;b", "a\nb", "$(x)"})
    EXPECT_FALSE(svc::ValidServiceName(bad)) << bad;
  EXPECT_EQ(svc::BareServiceName("NVLogService.service"), "NVLogService");
  // A name that is nothing but the suffix stays whole, so stripping does not produce an empty
  // name.
  EXPECT_EQ(svc::BareServiceName(".service"), ".service");
  if (!svc::SystemdRuns()) {
    // Without systemd the query fails with a reason, never with a crash.
    svc::TSystemdService systemd;
    std::string error = castra_test::ErrorOf([&] { systemd.Query("NVLogService"); });
    EXPECT_FALSE(error.empty());
  }
}

// Quotes of the other kind survive inside a quoted word, a backslash keeps the next blank in the
// word, and an empty pair of quotes still yields an empty word.
TEST(UnitFile, SplitsExecStartLikeSystemd) {
  struct Case {
    const char* Line;
    Words Expected;
  } cases[] = {
      {"/bin/prog  a\tb", {"/bin/prog", "a", "b"}},
      {"/bin/sh -c \"echo 'x y'; exit\"", {"/bin/sh", "-c", "echo 'x y'; exit"}},
      {"/bin/p 'a \"b\"' c\\ d e\\\\f", {"/bin/p", "a \"b\"", "c d", "e\\f"}},
      {"/bin/p \"\"", {"/bin/p", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(svc::SplitUnitWords(c.Line), c.Expected) << c.Line;

  // The text holds several traps: ExecStart in the wrong section, one in a comment, prefix
  // characters before the program and the directory, a carriage return at a line end, and a second
  // ExecStart that must not replace the first.
  auto exec = svc::ParseUnitExec(
      "[Unit]\nExecStart=/not/this\n[Service]\n# ExecStart=/nor/this\nWorkingDirectory=-/tmp\n"
      "Environment=A=1 \"B=2 3\"\nExecStart=-@/bin/prog --home /var/lib/x\r\nExecStart=/second\n",
      "T.service");
  EXPECT_EQ(exec.Argv, (Words{"/bin/prog", "--home", "/var/lib/x"}));
  EXPECT_EQ(exec.WorkingDirectory, "/tmp");
  EXPECT_EQ(exec.Environment, (Words{"A=1", "B=2 3"}));
}

TEST(UnitFile, ReadsTheStopTimeOutAsSystemdDoes) {
  using std::chrono::milliseconds;
  // Terms add up, so "2.5s 250ms" is 2500 + 250 = 2750 ms. The later of the two keys wins
  // whichever it is, and both "infinity" and 0 give no value. A bad value leaves the earlier one
  // in force: 4 followed by "1..2" stays 4000 ms.
  struct Case {
    const char* Service;
    std::optional<milliseconds> Timeout;
  } cases[] = {
      {"", svc::DefaultStopTimeout},
      {"TimeoutStopSec=5\n", milliseconds(5000)},
      {"TimeoutStopSec=1min 30s\n", milliseconds(90000)},
      {"TimeoutStopSec=2.5s 250ms\n", milliseconds(2750)},
      {"TimeoutStopSec=1 min\n", milliseconds(60000)},
      {"TimeoutSec=7\n", milliseconds(7000)},
      {"TimeoutSec=7\nTimeoutStopSec=3\n", milliseconds(3000)},
      {"TimeoutStopSec=3\nTimeoutSec=7\n", milliseconds(7000)},
      {"TimeoutStopSec=infinity\n", std::nullopt},
      {"TimeoutStopSec=0\n", std::nullopt},
      // Unreadable values are passed over.
      {"TimeoutStopSec=soon\n", svc::DefaultStopTimeout},
      {"TimeoutStopSec=5 fortnights\n", svc::DefaultStopTimeout},
      {"TimeoutStopSec=4\nTimeoutStopSec=1..2\n", milliseconds(4000)},
      {"TimeoutStopSec=\n", svc::DefaultStopTimeout},
  };
  for (const auto& c : cases)
    EXPECT_EQ(svc::ParseStopTimeout(std::string("[Service]\nExecStart=/bin/true\n") + c.Service), c.Timeout)
        << c.Service;
  // Only the [Service] section counts.
  EXPECT_EQ(svc::ParseStopTimeout("[Unit]\nTimeoutStopSec=1\n[Service]\n"), svc::DefaultStopTimeout);
}
