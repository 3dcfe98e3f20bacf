// The static files below the public folder: what a path resolves to, the
// refusals that never look at the file system, and the content types.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Castra/webproxy/WebStaticFiles.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra::webproxy;
namespace fs = std::filesystem;

namespace {

// Checks how OpenStaticFile turns a request path into a file, a miss or a refusal, and how
// TMimeMap picks a content type from a name. SetUp builds a fresh tree for each fixture test, with
// files inside the root and others just outside it. Serve then opens a path below that root, reads
// the descriptor it gets back and closes it, so that a table of paths can be compared by kind and
// content. The content type test needs no tree.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path() + "/WebRoot";
    fs::create_directories(root_ + "/sub/deeper");
    fs::create_directories(root_ + "/noindex");
    // The sibling's name begins with the root's own name, so a check that only compares the
    // leading text of the two paths would take WebRoot2 for a place inside WebRoot.
    fs::create_directories(tmp_.Path() + "/WebRoot2");
    castra_test::WriteFileBytes(root_ + "/index.html", "<html>root</html>");
    castra_test::WriteFileBytes(root_ + "/sub/index.html", "<html>sub</html>");
    castra_test::WriteFileBytes(root_ + "/sub/a.TXT", "text");
    castra_test::WriteFileBytes(tmp_.Path() + "/WebRoot2/secret.txt", "secret");
    castra_test::WriteFileBytes(tmp_.Path() + "/outside.txt", "outside");
    // The two links differ only in where they lead: link-out.txt must be Outside and link-in.txt a
    // File, so the target decides and not the place of the link.
    fs::create_symlink(tmp_.Path() + "/outside.txt", root_ + "/link-out.txt");
    fs::create_symlink(root_ + "/sub/a.TXT", root_ + "/link-in.txt");
    // A FIFO has a name in the folder but is no regular file. A plain blocking open for reading
    // would wait for a writer and hang the test.
    mkfifo((root_ + "/pipe").c_str(), 0600);
  }

  // Kind and content of what Path serves ("" when no file).
  std::pair<TStaticKind, std::string> Serve(const std::string& Path) {
    TStaticFile f = OpenStaticFile(root_, Path);
    std::string body;
    if (f.Fd >= 0) {
      char buf[256];
      // One read is enough, as the longest file in the tree has 17 bytes.
      ssize_t n = read(f.Fd, buf, sizeof buf);
      body.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_EQ(f.Size, body.size());
      close(f.Fd);
    }
    return {f.Kind, body};
  }

  castra_test::TempDir tmp_;
  std::string root_;
};

}  // namespace

TEST_F(StaticFiles, PathsResolveBelowThePublicFolder) {
  using K = TStaticKind;
  struct Case {
    const char* path;
    K kind;
    const char* body;
  } cases[] = {
      {"/", K::File, "<html>root</html>"},
      {"/sub", K::File, "<html>sub</html>"},
      {"/sub/", K::File, "<html>sub</html>"},
      {"/sub/a.TXT", K::File, "text"},
      {"\\sub\\a.TXT", K::File, "text"},
      {"/sub/deeper/../a.TXT", K::File, "text"},
      {"/sub/./a.TXT", K::File, "text"},
      {"/sub/a.txt", K::Missing, ""},  // names are compared as they are
      {"/noindex", K::Missing, ""},
      {"/nothing.html", K::Missing, ""},
      {"/link-in.txt", K::File, "text"},
      {"/pipe", K::Missing, ""},
      // Outside: answered without looking, whether the file exists or not.
      {"/../outside.txt", K::Outside, ""},
      {"/../WebRoot2/secret.txt", K::Outside, ""},
      {"/sub/../../WebRoot2/secret.txt", K::Outside, ""},
      {"/..\\WebRoot2\\secret.txt", K::Outside, ""},
      {"/../no-such-file", K::Outside, ""},
      {"/link-out.txt", K::Outside, ""},
  };
  for (const auto& c : cases) {
    auto [kind, body] = Serve(c.path);
    EXPECT_EQ(kind, c.kind) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
  }
  // The length 16 (11 for the name, 1 for the NUL, 4 for the ending) keeps the NUL in the string;
  // without it the path would end there and name the real index.html.
  EXPECT_EQ(Serve(std::string("/index.html\0.txt", 16)).first, TStaticKind::Missing);
}

TEST_F(StaticFiles, AMissingPublicFolderServesNothing) {
  EXPECT_EQ(OpenStaticFile(tmp_.Path() + "/none", "/index.html").Kind, TStaticKind::Missing);
}

TEST(MimeMap, BuiltInRowsWinAndUnknownIsOctetStream) {
  TMimeMap m;
  EXPECT_EQ(m.GetMIMEType("/a/b/index.HTML"), "text/html");
  EXPECT_EQ(m.GetMIMEType("x.png"), "image/x-png");
  EXPECT_EQ(m.GetMIMEType("x.zip"), "application/x-zip-compressed");
  EXPECT_EQ(m.GetMIMEType("x.js"), "application/javascript");
  EXPECT_EQ(m.GetMIMEType("noext"), "application/octet-stream");
  // The dot belongs to the folder, so it must not start an extension.
  EXPECT_EQ(m.GetMIMEType("dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(m.GetMIMEType("x.unknownext"), "application/octet-stream");
}
