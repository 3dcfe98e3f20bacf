// Reading the version mark out of files.

#include "kovel/FileVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchDir.h"

namespace {

using namespace kovel;
using namespace std::string_literals;

// The mark is put together at run time so that this program carries no
// mark but the one the build gave it.
std::string Mark(const std::string& version) {
  std::string m = "@(#)KOVEL-";
  m += "FILE-VERSION:";
  return m + version + ";";
}

TEST(FileVersion, StampedProgramCarriesTheProjectVersion) {
  EXPECT_EQ(XmtGetVersion("/proc/self/exe"), CASTRA_FILE_VERSION);
}

TEST(FileVersion, FilesWithoutAWellFormedMark) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const std::string chunk(64 * 1024, 'z');
  const Case cases[] = {
      {"plain", "no mark in here", ""},
      {"empty", "", ""},
      {"three", Mark("1.2.3"), ""},
      {"letters", Mark("1.2.3.x"), ""},
      {"unended", "xx" + Mark("1.2.3.4").substr(0, 30), ""},
      {"hugeNumber", Mark("1.2.3.12345678901"), ""},
      {"simple", "\x7f" "ELF" + Mark("2.10.0.7") + "tail", "2.10.0.7"},
      {"badThenGood", Mark("1..2.3") + "\0\0"s + Mark("4.3.2.1"), "4.3.2.1"},
      // marks that straddle the reader's chunks, at several offsets
      {"split1", chunk.substr(5) + Mark("9.8.7.6"), "9.8.7.6"},
      {"split2", chunk.substr(30) + Mark("9.8.7.6"), "9.8.7.6"},
      {"split3", chunk + chunk.substr(3) + Mark("1.0.0.1"), "1.0.0.1"},
      {"atEnd", chunk + Mark("5.5.5.5"), "5.5.5.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XmtGetVersion(dir.Write(c.name, c.bytes)), c.expected) << c.name;
  EXPECT_EQ(XmtGetVersion(dir / "missing"), "");
  EXPECT_EQ(XmtGetVersion(dir.path().string()), "");  // a folder
}

}  // namespace
