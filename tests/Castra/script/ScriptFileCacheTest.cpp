// The kept script files of the script service: whatever happens to a file
// between two runs, a read through the cache gives what a fresh lookup
// gives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Castra/script/ScriptFileCache.h"
#include "Castra/script/ScriptPath.h"
#include "ScriptTestSupport.h"

namespace fs = std::filesystem;
using namespace castra::script;
using script_test::TScriptFolder;

namespace {

// Bytes are kept at once, so every change below meets a kept file.
TScriptFileCache::TLimits KeepAtOnce() {
  TScriptFileCache::TLimits l;
  l.SettleTime = std::chrono::seconds(0);
  return l;
}

// The outcome of a read, for comparing the two ways.
std::string Outcome(bool Found, const TScriptFile& F) {
  return Found ? F.Path + " => " + F.Source : "(not found)";
}

std::string Fresh(const std::string& Folder, const std::string& Name) {
  TScriptFile f;
  return Outcome(ReadScriptFile(Folder, ExecScriptParts(Name), f), f);
}

std::string Cached(TScriptFileCache& Cache, const std::string& Folder, const std::string& Name) {
  TScriptFile f;
  return Outcome(Cache.Read(Folder, ExecScriptParts(Name), f), f);
}

}  // namespace

TEST(ScriptFileCache, AChangedFileIsSeenAsAFreshLookupSeesIt) {
  TScriptFolder outside;
  outside.Write("sub/job.lua", "return 'outside'");
  struct Case {
    const char* what;
    std::function<void(const fs::path& Dir)> change;
  } cases[] = {
      {"left alone", [](const fs::path&) {}},
      {"rewritten longer", [](const fs::path& d) { castra_test::WriteFileBytes(d / "sub/job.lua", "return 'v2!'"); }},
      {"replaced by rename",
       [](const fs::path& d) {
         castra_test::WriteFileBytes(d / "sub/new.tmp", "return 'v2'");
         fs::rename(d / "sub/new.tmp", d / "sub/job.lua");
       }},
      {"removed", [](const fs::path& d) { fs::remove(d / "sub/job.lua"); }},
      {"its folder renamed", [](const fs::path& d) { fs::rename(d / "sub", d / "old"); }},
      {"a link inside the folder in its place",
       [](const fs::path& d) {
         castra_test::WriteFileBytes(d / "other.lua", "return 'other'");
         fs::remove(d / "sub/job.lua");
         fs::create_symlink(d / "other.lua", d / "sub/job.lua");
       }},
      {"its folder a link out of the folder",
       [&](const fs::path& d) {
         fs::remove_all(d / "sub");
         fs::create_directory_symlink(fs::path(outside.Path()) / "sub", d / "sub");
       }},
      {"a pipe in its place",
       [](const fs::path& d) {
         fs::remove(d / "sub/job.lua");
         mkfifo((d / "sub/job.lua").c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    TScriptFolder folder;
    folder.Write("sub/job.lua", "return 'v1'");
    TScriptFileCache cache(KeepAtOnce());
    ASSERT_EQ(Cached(cache, folder.Path(), "sub/job"), folder.Path() + "/sub/job.lua => return 'v1'") << c.what;
    ASSERT_EQ(cache.Names(), 1u) << c.what;
    ASSERT_GT(cache.Bytes(), 0u) << c.what;
    c.change(folder.Path());
    const std::string want = Fresh(folder.Path(), "sub/job");
    EXPECT_EQ(Cached(cache, folder.Path(), "sub/job"), want) << c.what;
    EXPECT_EQ(Cached(cache, folder.Path(), "sub/job"), want) << c.what << ", again";
  }
}

// A file written just now may be rewritten within the same tick of the
// file times, with the same size: its bytes are not kept, so a rewrite at
// once is still read.
TEST(ScriptFileCache, AFileWrittenJustNowIsReadEachTime) {
  TScriptFolder folder;
  TScriptFileCache cache;
  for (const char* source : {"return 'a'", "return 'b'", "return 'c'"}) {
    folder.Write("job.lua", source);
    EXPECT_EQ(Cached(cache, folder.Path(), "job"), folder.Path() + "/job.lua => " + source);
  }
  EXPECT_EQ(cache.Names(), 1u);
  EXPECT_EQ(cache.Bytes(), 0u);
}

// A name found by letter case or through a link is not kept: a file made
// later under the exact name, or a link turned elsewhere, takes its place.
TEST(ScriptFileCache, NamesFoundByCaseOrThroughALinkAreLookedUpEachTime) {
  TScriptFolder folder;
  folder.Write("JOB.lua", "return 'upper'");
  folder.Write("a/x.lua", "return 'a'");
  folder.Write("b/x.lua", "return 'b'");
  fs::create_directory_symlink(fs::path(folder.Path()) / "a", fs::path(folder.Path()) / "cur");
  TScriptFileCache cache(KeepAtOnce());
  EXPECT_EQ(Cached(cache, folder.Path(), "job"), folder.Path() + "/JOB.lua => return 'upper'");
  EXPECT_EQ(Cached(cache, folder.Path(), "cur/x"), folder.Path() + "/cur/x.lua => return 'a'");
  EXPECT_EQ(cache.Names(), 0u);
  folder.Write("job.lua", "return 'exact'");
  fs::remove(fs::path(folder.Path()) / "cur");
  fs::create_directory_symlink(fs::path(folder.Path()) / "b", fs::path(folder.Path()) / "cur");
  EXPECT_EQ(Cached(cache, folder.Path(), "job"), folder.Path() + "/job.lua => return 'exact'");
  EXPECT_EQ(Cached(cache, folder.Path(), "cur/x"), folder.Path() + "/cur/x.lua => return 'b'");
}

TEST(ScriptFileCache, KeepsAtMostItsLimits) {
  TScriptFolder folder;
  TScriptFileCache::TLimits l = KeepAtOnce();
  l.MaxNames = 3;
  l.MaxBytes = 25;
  l.MaxFileBytes = 12;
  TScriptFileCache cache(l);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "s" + std::to_string(i);
    folder.Write(name + ".lua", "return " + std::to_string(i));  // 8 bytes
    ASSERT_EQ(Cached(cache, folder.Path(), name), folder.Path() + "/" + name + ".lua => return " + std::to_string(i));
    EXPECT_LE(cache.Names(), 3u);
    EXPECT_LE(cache.Bytes(), 25u);
  }
  EXPECT_EQ(cache.Bytes(), 24u);
  // A file above the size for one name is found and read, never kept.
  folder.Write("big.lua", "return 'too long'");
  EXPECT_EQ(Cached(cache, folder.Path(), "big"), folder.Path() + "/big.lua => return 'too long'");
  EXPECT_LE(cache.Bytes(), 25u);
}
