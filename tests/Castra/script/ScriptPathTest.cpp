// Script names, the files they find beneath the script folder, and the
// text codings of the send commands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Castra/script/ScriptPath.h"
#include "Castra/core/ScriptText.h"
#include "ScriptTestSupport.h"

namespace fs = std::filesystem;
using namespace castra::script;
using castra::WellFormedText;
using castra::UCS2Decode;
using castra::UCS2Encode;
using script_test::TScriptFolder;

using Parts = std::vector<std::string>;

// Both functions split at / and \, drop empty parts and add .lua to the last one. They differ only
// in an extension already there: ExecScriptParts keeps it (report.old.lua), ForkScriptParts cuts
// it first (report.lua). A dot in a folder part such as a.b is left alone.
TEST(ScriptName, PartsOfTheRunCommands) {
  struct Case {
    const char* name;
    Parts exec, fork;
  } cases[] = {
      {"job", {"job.lua"}, {"job.lua"}},
      {"/sub/job", {"sub", "job.lua"}, {"sub", "job.lua"}},
      {"sub/job/", {"sub", "job.lua"}, {"sub", "job.lua"}},
      {"sub\\job", {"sub", "job.lua"}, {"sub", "job.lua"}},
      {"//a//b", {"a", "b.lua"}, {"a", "b.lua"}},
      {"report.old", {"report.old.lua"}, {"report.lua"}},
      {"a.b/c", {"a.b", "c.lua"}, {"a.b", "c.lua"}},
      {"///", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecScriptParts(c.name), c.exec) << c.name;
    EXPECT_EQ(ForkScriptParts(c.name), c.fork) << c.name;
  }
  // A part that is . or .. is refused wherever it stands, even where the path would stay inside
  // the folder, as in ./job.
  for (const char* bad : {"..", "../etc/passwd", "a/../../b", "./job", "sub/..\\x", "a/."}) {
    EXPECT_THROW(ExecScriptParts(bad), EScriptNameError) << bad;
    EXPECT_THROW(NameParts(bad), EScriptNameError) << bad;
  }
  // The way back from folder and file to a script name: the leading slash and the extension go,
  // but a dot at the start of a file name begins no extension.
  EXPECT_EQ(GetScriptName("", "job.lua"), "job");
  EXPECT_EQ(GetScriptName("/preload", "lib.lua"), "preload/lib");
  EXPECT_EQ(GetScriptName("/a/b", "notes.txt"), "a/b/notes");
  EXPECT_EQ(GetScriptName("/a", ".hidden"), "a/.hidden");
}

TEST(ScriptName, FilesAreFoundBeneathTheFolderIgnoringLetterCase) {
  TScriptFolder folder;
  folder.Write("Sub/Job.lua", "return 1");
  folder.Write("sub2/x.lua", "return 2");
  fs::create_directories(fs::path(folder.Path()) / "dir.lua");
  fs::create_symlink(fs::path(folder.Path()) / "Sub" / "Job.lua", fs::path(folder.Path()) / "link.lua");
  fs::create_directory_symlink(fs::path(folder.Path()) / "Sub", fs::path(folder.Path()) / "linkdir");
  // A second folder stands for the world outside; the link named out leads to it from within the
  // script folder.
  TScriptFolder outside;
  outside.Write("secret.lua", "return 'secret'");
  fs::create_directory_symlink(outside.Path(), fs::path(folder.Path()) / "out");
  // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that didn't check
  // the file type could hang here.
  mkfifo((folder.Path() + "/fifo.lua").c_str(), 0600);

  TScriptFile f;
  ASSERT_TRUE(ReadScriptFile(folder.Path(), ExecScriptParts("sub/job"), f));
  // The path has the spelling found on disk, not the one asked for.
  EXPECT_EQ(f.Path, folder.Path() + "/Sub/Job.lua");
  EXPECT_EQ(f.Source, "return 1");
  ASSERT_TRUE(ReadScriptFile(folder.Path(), ExecScriptParts("SUB2/X"), f));
  EXPECT_EQ(f.Path, folder.Path() + "/sub2/x.lua");
  // Links that stay inside the folder are taken; nothing outside it,
  // and nothing but regular files, is ever read.
  ASSERT_TRUE(ReadScriptFile(folder.Path(), ExecScriptParts("LinkDir/job"), f));
  // The link keeps its own name in the path; it is not replaced by its target Sub.
  EXPECT_EQ(f.Path, folder.Path() + "/linkdir/Job.lua");
  EXPECT_EQ(f.Source, "return 1");
  // Each name gets .lua first, so dir meets the directory dir.lua, and Sub looks for a file
  // Sub.lua that doesn't exist.
  for (const char* name : {"out/secret", "dir", "fifo", "missing", "Sub"}) {
    EXPECT_FALSE(ReadScriptFile(folder.Path(), ExecScriptParts(name), f)) << name;
  }
  std::string real;
  EXPECT_TRUE(FindScriptFolder(folder.Path(), NameParts("/SUB"), real));
  EXPECT_EQ(real, folder.Path() + "/Sub");
  EXPECT_FALSE(FindScriptFolder(folder.Path(), NameParts("out"), real));
  EXPECT_FALSE(FindScriptFolder(folder.Path(), NameParts("missing"), real));
}

TEST(ScriptName, FoldersAreMadeOnlyInsideTheScriptFolder) {
  TScriptFolder folder;
  TScriptFolder outside;
  fs::create_directory_symlink(outside.Path(), fs::path(folder.Path()) / "out");
  fs::create_directories(fs::path(folder.Path()) / "A");
  // The existing folder A is taken for a, and only b and c are made beneath it. The check for a
  // needs a file system that tells letter case apart.
  EXPECT_TRUE(TryCreateDirectory(folder.Path(), {"a", "b", "c"}));
  EXPECT_TRUE(fs::is_directory(fs::path(folder.Path()) / "A" / "b" / "c"));
  EXPECT_FALSE(fs::exists(fs::path(folder.Path()) / "a"));
  // The call answers true here, yet nothing appears at the link's target, so the result alone
  // doesn't tell where a folder was made.
  EXPECT_TRUE(TryCreateDirectory(folder.Path(), {"out", "x"}));
  EXPECT_FALSE(fs::exists(fs::path(outside.Path()) / "x"));
  // The script folder itself must exist; it is not created along with its subfolders.
  EXPECT_FALSE(TryCreateDirectory(folder.Path() + "/missing", {"x"}));
}

// Some literals are split in two because a hex escape takes in every hex digit that follows: \x97
// directly before bc would be read as one longer escape.
TEST(ScriptText, CodingsOfTheSendCommands) {
  EXPECT_EQ(UCS2Encode("A\xE6\x97\xA5\t\r\n\b\f\x01~"), "A\\u65E5\\t\\r\\n\\b\\f\\u0001~");
  try {
    UCS2Encode("a\xF0\x9F\x98\x80");
    ADD_FAILURE() << "a character beyond U+FFFF was coded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "USC-4 not supported (U+1F600)");
  }
  // Bytes that are no character are one "?" each run, and never take the
  // characters after them along.
  EXPECT_EQ(UCS2Encode("a\xE6\x97" "bc\xFF" "d\xED\xA0\x80"), "a?bc?d???");
  // Hex digits are read in either letter case; an escape with wrong or too few digits stays in the
  // text as it is.
  EXPECT_EQ(UCS2Decode("A\\u65e5\\u00E9\\uZZZZ\\u12"), "A\xE6\x97\xA5\xC3\xA9\\uZZZZ\\u12");
  // Characters beyond U+FFFF come as surrogate pairs; a half without its
  // other half is no character and becomes U+FFFD, never bytes that are
  // not UTF-8.
  const struct {
    const char* in;
    const char* out;
  } surrogates[] = {
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"x\\uD83D\\uDE00y", "x\xF0\x9F\x98\x80y"},
      {"\\ud83d", "\xEF\xBF\xBD"},
      {"\\ude00\\ud83d", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\ud83d\\u0041", "\xEF\xBF\xBD" "A"},
      {"\\ud83d\\ud83d\\ude00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\\ud83dz", "\xEF\xBF\xBDz"},
  };
  for (const auto& c : surrogates) EXPECT_EQ(UCS2Decode(c.in), c.out) << c.in;
  // Every character stays, one CP932 lacks or writes as a look-alike too;
  // only bytes that are no character become "?".
  EXPECT_EQ(WellFormedText("abc"), "abc");
  // The two "?" at the end stand for the single byte FF and for E6 97, a character cut off by the
  // end of the text.
  EXPECT_EQ(WellFormedText("\xE6\x97\xA5\xF0\x9F\x98\x80\xC2\xA5\xE2\x82\xAC\xFF\xE6\x97"),
            "\xE6\x97\xA5\xF0\x9F\x98\x80\xC2\xA5\xE2\x82\xAC??");
}
