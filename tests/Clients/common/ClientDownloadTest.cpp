// The chunked enciphered download, its one-call form and the
// version-checked refresh: against the real server for the files it
// serves, and against a scripted peer for the answers a sound server
// never gives.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Clients/common/ClientDownload.h"
#include "ClientTestSupport.h"
#include "support/CastraServer.h"

using namespace castra::client;
using namespace client_test;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

// The fixed seed gives the same bytes on every run, so a failure can be repeated; zero bytes and
// bytes above 0x7F can occur, so the content is not plain text.
std::string RandomBytes(std::size_t N, unsigned Seed) {
  std::mt19937 gen(Seed);
  std::string s(N, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The version marker stands between two copies of Body, so it has to be found inside the file's
// bytes, not at the start or end.
std::string VersionedFile(const std::string& Version, const std::string& Body) {
  return Body + "@(#)KOVEL-FILE-VERSION:" + Version + ";" + Body;
}

// One server for the whole suite: it only serves files here.
class ServerDownload : public SharedServer {
 protected:
  // The server and its folder are shared by the suite, so a file written here can still be there
  // for later tests. Names used as missing, such as "missing.bin" and "Gone.bin", must not be
  // written by any test.
  std::string Served(const std::string& Name) const { return server_->ConfigFolder() + "/" + Name; }
  int Get(const std::string& Remote, const std::string& Local, bool Crypt = true) {
    return XmtGetRemoteFileEx(nullptr, "127.0.0.1", server_->Port(), Remote, Local, Crypt);
  }

  // GoogleTest builds a new fixture object for each test, so the local folder is not shared as the
  // server's is, and the tests can compare its whole list of names.
  Scratch dir_;
};

TEST_F(ServerDownload, SeveralChunksReplaceTheFileInOneStep) {
  // Three chunks of at most 500000 bytes, appended in arrival order.
  const std::string content = RandomBytes(1200000, 3);
  // 1200000 bytes make chunks of 500000, 500000 and 200000, so both a middle chunk and a shorter
  // last one are covered.
  WriteFileBytes(Served("big.bin"), content);
  const std::string local = dir_ / "big.bin";
  WriteFileBytes(local, "old");
  ::chmod(local.c_str(), 0750);

  ASSERT_EQ(Get(Served("big.bin"), local), 0);
  EXPECT_EQ(ReadFileBytes(local), content);
  struct stat st;
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the replaced file keeps its mode";
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"big.bin"}) << "no temporary file is left";

  // An empty file comes as one "FN" line.
  WriteFileBytes(Served("empty.bin"), "");
  ASSERT_EQ(Get(Served("empty.bin"), dir_ / "empty.bin"), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "empty.bin"), "");
  // A new file gets what a plain create gives, not a temporary file's 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(::stat((dir_ / "empty.bin").c_str(), &st), 0);
  // With a umask of 022 this expects 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(ServerDownload, ARefusedPathKeepsTheOldFileAndMakesNone) {
  const std::string local = dir_ / "prog";
  WriteFileBytes(local, "old program");
  // A path outside the served folder and a missing file inside it end in the same code, -1.
  EXPECT_EQ(Get("/etc/passwd", local), -1);
  EXPECT_EQ(Get(Served("missing.bin"), local), -1);
  EXPECT_EQ(ReadFileBytes(local), "old program");
  // Without an old file none is made.
  EXPECT_EQ(Get(Served("missing.bin"), dir_ / "new"), -1);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"prog"});
}

TEST_F(ServerDownload, ALinkOrAMissingFolderAsTargetIsRefused) {
  WriteFileBytes(Served("file.bin"), "served");
  const std::string victim = dir_ / "victim";
  WriteFileBytes(victim, "victim");
  fs::create_symlink(victim, dir_ / "link");
  // The dangling link catches a download that follows links: opening it to write would create
  // "nowhere", which is checked below.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (bool crypt : {true, false}) {
    EXPECT_EQ(Get(Served("file.bin"), dir_ / "link", crypt), -23) << crypt;
    EXPECT_EQ(Get(Served("file.bin"), dir_ / "dangling", crypt), -23) << crypt;
  }
  EXPECT_EQ(ReadFileBytes(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  // A folder that does not exist gives the same -23 as a link; it is not created on the way.
  EXPECT_EQ(Get(Served("file.bin"), dir_ / "no-folder/file.bin"), -23);
}

TEST_F(ServerDownload, NoServerGivesMinusOne) {
  castra_test::ClosedTcpPort nobody;
  const int port = nobody.Port();
  EXPECT_EQ(XmtGetRemoteFileEx(nullptr, "127.0.0.1", port, "/x", dir_ / "x", true), -1);
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(ServerDownload, RefreshIsEqualOrFetch) {
  const std::string server = VersionedFile("1.0.0.2", "server build");
  WriteFileBytes(Served("Tool.bin"), server);
  struct Case {
    const char* what;
    std::optional<std::string> local;  // empty: no local file
    const char* remote;
    bool ok;
    bool fetched;
  } cases[] = {
      {"no local file", std::nullopt, "Tool.bin", true, true},
      {"local file without a version", "plain bytes", "Tool.bin", true, true},
      {"equal version, other bytes", VersionedFile("1.0.0.2", "a much longer local build"), "Tool.bin", true, false},
      {"newer local version", VersionedFile("9.9.9.9", "local"), "Tool.bin", true, true},
      {"older local version", VersionedFile("1.0.0.1", "local"), "Tool.bin", true, true},
      {"server file missing", VersionedFile("1.0.0.1", "local"), "Gone.bin", false, false},
      {"nothing on either side", std::nullopt, "Gone.bin", false, false},
  };
  // Each case starts by removing what the one before left, so a case without local content really
  // has no file.
  for (const Case& c : cases) {
    const std::string local = dir_ / "Tool.bin";
    fs::remove(local);
    if (c.local) WriteFileBytes(local, *c.local);
    EXPECT_EQ(NVCheckAndDownLoad(Served(c.remote), local, "127.0.0.1", server_->Port()), c.ok) << c.what;
    if (c.fetched) {
      EXPECT_EQ(ReadFileBytes(local), server) << c.what;
    } else if (c.local) {
      EXPECT_EQ(ReadFileBytes(local), *c.local) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(local)) << c.what;
    }
  }
}

// Answers a sound server never gives: each ends in its code, the old file
// stays and no temporary file is left behind.
TEST(ScriptedDownload, BrokenAnswersKeepTheOldFile) {
  UseShortClientWaits();
  const std::string a = RandomBytes(300, 1), b = RandomBytes(5, 2), c = RandomBytes(17, 3);
  struct Case {
    const char* what;
    // Each frame is an answer line and the bytes sent after it. "CN" announces a chunk with more
    // to follow, "FN" the last one, and the number counts the enciphered bytes, not the plain
    // ones. "FN:100" with 10 bytes is therefore short (-18), while "FN:7" has all its bytes and
    // fails only at deciphering (-22).
    std::vector<TFrame> frames;
    int code;
    std::string result;  // the file afterwards
  } cases[] = {
      {"refused", {{"NG", {}}}, -1, "old"},
      {"an error line", {{"E1", {}}}, -1, "old"},
      {"nothing at all", {}, -5, "old"},
      {"size not a number", {{"FN:12a", {}}}, -19, "old"},
      {"size missing", {{"FN:", {}}}, -19, "old"},
      {"short chunk", {{"FN:100", std::string(10, 'x')}}, -18, "old"},
      {"chunk that does not decipher", {{"FN:7", std::string(7, 'x')}}, -22, "old"},
      {"refused after a first chunk", {{"CN:" + std::to_string(Enciphered(a).size()), Enciphered(a)}, {"NG", {}}},
       -1, "old"},
      {"one last chunk", {{"FN:" + std::to_string(Enciphered(a).size()), Enciphered(a)}}, 0, a},
      {"chunks in order",
       {{"CN:" + std::to_string(Enciphered(a).size()), Enciphered(a)},
        {"CN:" + std::to_string(Enciphered(b).size()), Enciphered(b)},
        {"FN:" + std::to_string(Enciphered(c).size()), Enciphered(c)}},
       0, a + b + c},
  };
  for (const Case& k : cases) {
    Scratch dir;
    const std::string local = dir / "target";
    WriteFileBytes(local, "old");
    GtePeer peer(k.frames);
    // No case expects -100, so a code that was never set cannot pass for a result.
    int code = -100;
    {
      kovel::TKOVELClient client("127.0.0.1", peer.Port());
      code = CryptGetRemoteFileEx(client, "C:/remote/日本.bin", local);
    }
    // The remote path must arrive unchanged after "GTE:", its non-ASCII characters included.
    EXPECT_EQ(peer.Command(), "GTE:C:/remote/日本.bin") << k.what;
    EXPECT_EQ(code, k.code) << k.what;
    EXPECT_EQ(ReadFileBytes(local), k.result) << k.what;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"}) << k.what;
  }
}

// Cancel: the exchange is ended from another thread while the peer is
// silent; the old file stays and the temporary file goes.
TEST(ScriptedDownload, AbortedDownloadKeepsTheOldFile) {
  UseShortClientWaits();
  Scratch dir;
  const std::string local = dir / "target";
  WriteFileBytes(local, "old");
  const std::string chunk = Enciphered(RandomBytes(1000, 4));
  // One whole chunk arrives before the silence, so the abort hits a download that has already
  // received data.
  GtePeer peer({{"CN:" + std::to_string(chunk.size()), chunk}, {kStall, {}}});
  // A long answer wait, so that only the abort can end the wait early.
  kovel::TKOVELClientWaits waits = kovel::GetKOVELClientWaits();
  waits.AnswerWaitMs = 60000;
  kovel::TKOVELClient client("127.0.0.1", peer.Port(), waits);
  // The thread uses client by reference, so it must be joined before client goes out of scope.
  std::thread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Abort();
  });
  const auto t0 = std::chrono::steady_clock::now();
  // A peer that sends nothing also gives -5, so the code does not prove the abort worked; the time
  // limit does, as 30 s lies well between the 200 ms delay and the 60 s answer wait.
  EXPECT_EQ(CryptGetRemoteFileEx(client, "/x", local), -5);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "ended by the abort";
  cancel.join();
  EXPECT_EQ(ReadFileBytes(local), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
}

TEST(ScriptedDownload, NoRequestWhenTheLocalFileCannotBeMade) {
  UseShortClientWaits();
  Scratch dir;
  GtePeer peer(std::vector<TFrame>{{"NG", {}}});
  {
    kovel::TKOVELClient client("127.0.0.1", peer.Port());
    // The peer's "NG" would give -1, so -23 together with the empty command below shows that the
    // local file is tried before anything is asked of the server.
    EXPECT_EQ(CryptGetRemoteFileEx(client, "/x", dir / "missing/target"), -23);
  }
  EXPECT_EQ(peer.Command(), "");
}

}  // namespace
