// The bounded log of refused requests: every refusal is either a line of
// its own, with its peer and reason, or counted in a line that says how
// many were left out.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kovel/RefusalLog.h"
#include "support/RefusalLines.h"

using namespace std::chrono_literals;

namespace {

struct TLines {
  std::mutex Mutex;
  std::vector<std::string> All;
  kovel::TRefusalLog::TWrite Writer() {
    return [this](const std::string& Line) {
      std::lock_guard<std::mutex> lk(Mutex);
      All.push_back(Line);
    };
  }
};

}  // namespace

TEST(RefusalLog, AFloodIsOneLineAndACountOfTheRest) {
  TLines lines;
  // A period no test outlasts: only the first refusal is logged at once.
  kovel::TRefusalLog log("ServiceMain", lines.Writer(), std::chrono::hours(1));
  log.Refused("10.0.0.5", "XML document holds U+0001, a character XML does not allow (at offset 9)", "E6");
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&log] {
      for (int i = 0; i < 50; ++i) log.Refused("10.0.0.6", "bytes that are no UTF-8");
    });
  for (auto& t : flood) t.join();
  log.Flush();  // the period has not passed: nothing yet
  ASSERT_EQ(lines.All.size(), 1u);
  EXPECT_EQ(lines.All[0],
            "ServiceMain:*WARNING* request from 10.0.0.5 refused with E6: XML document holds U+0001, a character "
            "XML does not allow (at offset 9)");
  log.Flush(true);  // the door closes
  ASSERT_EQ(lines.All.size(), 2u);
  EXPECT_EQ(lines.All[1], "ServiceMain:*WARNING* 200 more refusals not logged, the last from 10.0.0.6");
  log.Flush(true);  // told once
  EXPECT_EQ(lines.All.size(), 2u);
}

TEST(RefusalLog, TheRefusalsLeftOutAreToldAfterThePeriod) {
  TLines lines;
  kovel::TRefusalLog log("KOVELCmdExec", lines.Writer(), 200ms);
  // Told by the next line after the period...
  log.Refused("127.0.0.1", "first");
  log.Refused("127.0.0.1", "left out");
  std::this_thread::sleep_for(300ms);
  log.Refused("127.0.0.2", "second");
  // ...or by the owner's timer once the refusals stop.
  log.Refused("127.0.0.3", "left out");
  std::this_thread::sleep_for(300ms);
  log.Flush();
  ASSERT_FALSE(lines.All.empty());
  EXPECT_EQ(lines.All[0], "KOVELCmdExec:*WARNING* request from 127.0.0.1 refused: first");
  // Each refusal is told once: a line of its own, or counted in one. (A
  // machine slow enough to let the period pass between two calls logs the
  // second at once instead of counting it.)
  EXPECT_EQ(castra_test::RefusalsTold(lines.All, "KOVELCmdExec"), 4);
  const std::vector<std::string> usual = {
      "KOVELCmdExec:*WARNING* request from 127.0.0.1 refused: first",
      "KOVELCmdExec:*WARNING* request from 127.0.0.2 refused: second (1 more refusal not logged before this one)",
      "KOVELCmdExec:*WARNING* 1 more refusal not logged, the last from 127.0.0.3",
  };
  if (lines.All.size() == 3 && lines.All[2].find(", the last from") != std::string::npos) {
    EXPECT_EQ(lines.All, usual);
  }
}
