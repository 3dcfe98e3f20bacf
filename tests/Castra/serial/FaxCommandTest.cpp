// The fax program's argument template and its run: values stay one
// argument each, and a program that fails, talks or hangs is reported and
// stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Castra/serial/FaxCommand.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra::devices;
using Args = std::vector<std::string>;

namespace {

// Each placeholder first stands for its own name, so {Subject} becomes Subject. The three values
// set after the loop replace that default.
std::map<std::string, std::string> Values() {
  std::map<std::string, std::string> v;
  for (const auto& name : FaxPlaceholders()) v[name] = name;
  v["RecipientFax"] = "0312345678";
  // Spaces, quotes, shell syntax and a placeholder in one value: it must stay within one argument,
  // unchanged, and its {Subject} must not be filled in a second pass.
  v["RecipientName"] = "A B; $(rm -rf /) 'q\" {Subject}";
  v["BodyFile"] = "/tmp/fax_1.txt";
  return v;
}

TEST(FaxCommand, TheTemplateSplitsBeforeValuesGoIn) {
  struct Case {
    std::string Template;
    Args Argv;
  } cases[] = {
      {"sendfax -n -d {RecipientName}@{RecipientFax} {BodyFile}",
       {"sendfax", "-n", "-d", "A B; $(rm -rf /) 'q\" {Subject}@0312345678", "/tmp/fax_1.txt"}},
      {"  prog\t'two words' \"say \\\"{Subject}\\\"\" a\\ b  ", {"prog", "two words", "say \"Subject\"", "a b"}},
      {"prog {{literal}} }x{{ ''", {"prog", "{literal}", "}x{", ""}},
      {"prog -r{Note},{SenderTitle}", {"prog", "-rNote,SenderTitle"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FaxArguments(c.Template, Values()), c.Argv) << c.Template;

  // These templates must throw instead of giving a partial argument list. A template of blanks
  // counts as having no program.
  struct Bad {
    std::string Template, Error;
  } bad[] = {
      {"", "FaxCommand: no program given"},
      {"   ", "FaxCommand: no program given"},
      {"prog 'open", "FaxCommand: unclosed quote"},
      {"prog {Fax}", "FaxCommand: unknown placeholder {Fax}"},
      {"prog {Subject", "FaxCommand: unclosed placeholder in {Subject"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(castra_test::ErrorOf([&] { FaxArguments(b.Template, Values()); }), b.Error) << b.Template;
  }
}

TEST(FaxCommand, TheRunReportsHowTheProgramEnded) {
  // Line prefers standard error to standard output: the third script gives "modem busy", the first
  // line there that is not blank, trimmed, although "out" was printed earlier. A program ended by
  // a signal reports 128 plus the signal number, so kill -9 gives 137.
  struct Case {
    std::string Script;
    int Status;
    std::string Line;
  } cases[] = {
      {"exit 0", 0, ""},
      {"echo 'queued' ; exit 0", 0, "queued"},
      {"echo out; printf '\\n  modem busy  \\nmore\\n' >&2; exit 3", 3, "modem busy"},
      {"echo only here; exit 4", 4, "only here"},
      {"exit 5", 5, ""},
      {"kill -9 $$", 128 + 9, ""},
      // Standard input is empty, so a program that reads it does not wait.
      {"cat; exit 6", 6, ""},
  };
  for (const auto& c : cases) {
    TFaxRunResult r = RunFaxProgram({"/bin/sh", "-c", c.Script}, 10000);
    EXPECT_FALSE(r.TimedOut) << c.Script;
    EXPECT_EQ(r.ExitStatus, c.Status) << c.Script;
    EXPECT_EQ(r.FirstErrorLine, c.Line) << c.Script;
  }
  // A program that cannot be started throws; it does not come back as an exit status.
  EXPECT_EQ(castra_test::ErrorOf([] { RunFaxProgram({"/nonexistent/sendfax"}, 1000); }),
            "could not start /nonexistent/sendfax: No such file or directory");
  // Found in PATH.
  EXPECT_EQ(RunFaxProgram({"true"}, 5000).ExitStatus, 0);
}

TEST(FaxCommand, AProgramThatHangsIsStoppedWithWhatItStarted) {
  castra_test::TempDir dir;
  const std::string pids = dir.Path() + "/pids";
  // The program and a child of its own both ignore SIGTERM.
  const std::string script = "trap '' TERM; (trap '' TERM; sleep 60) & echo $$ $! > " + pids + "; sleep 60";
  const auto t0 = std::chrono::steady_clock::now();
  TFaxRunResult r = RunFaxProgram({"/bin/sh", "-c", script}, 300);
  EXPECT_TRUE(r.TimedOut);
  // The script would sleep for 60 seconds and the limit is 300 ms, so returning within 20 seconds
  // shows that it was stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  pid_t a = 0, b = 0;
  std::ifstream(pids) >> a >> b;
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Signal 0 only checks that the process exists. Failure here means the run has already reaped
  // its direct child.
  EXPECT_NE(::kill(a, 0), 0);
  // The child is gone too (killed; its zombie is reaped by init).
  bool gone = false;
  // Polls up to 200 times, 10 ms apart, so about two seconds. A stat file that cannot be read also
  // means the process is gone.
  for (int i = 0; i < 200 && !gone; i++) {
    std::ifstream stat("/proc/" + std::to_string(b) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
