// File commands between our client and our listener: whole-file uploads
// and downloads in the three ciphers, chunked transfers both ways, the
// chunk layout on the wire, and the allowed-folder rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "TransportSupport.h"
#include "kovel/TransportCipher.h"
#include "support/TestSupport.h"

namespace kovel::test {
namespace {

class FileTransferTest : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    server_->AllowFileUpload = true;
  }
};

using castra_test::Unstick;
using PutFn = int (TKOVELClient::*)(const std::string&, const std::string&);

TEST_F(FileTransferTest, WholeFilesRoundTripByteExact) {
  struct Case {
    const char* name;
    PutFn put;
    PutFn get;
  } cases[] = {
      {"PUT/GET", &TKOVELClient::PutRemoteFile, &TKOVELClient::GetRemoteFile},
      {"SPT/SGT", &TKOVELClient::CryptPutRemoteFile, &TKOVELClient::CryptGetRemoteFile},
      {"BPT/BGT", &TKOVELClient::BFPutRemoteFile, &TKOVELClient::BFGetRemoteFile},
  };
  const std::string contents[] = {RandomBytes(100003), ""};
  for (const auto& c : cases) {
    for (const auto& content : contents) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(content.size()) + " bytes");
      const std::string local = dir_.str("local.bin"), back = dir_.str("back.bin");
      const std::string remote = Allowed("\xE5\x90\x8D\xE5\x89\x8D remote.bin");  // UTF-8 name
      WriteFile(local, content);
      {
        TKOVELClient client("127.0.0.1", port());
        ASSERT_EQ((client.*c.put)(remote, local), 0);
      }
      EXPECT_EQ(ReadFile(remote), content);
      {
        TKOVELClient client("127.0.0.1", port());
        ASSERT_EQ((client.*c.get)(remote, back), 0);
      }
      EXPECT_EQ(ReadFile(back), content);
    }
  }
  ExpectNoLiveConnections();
}

TEST_F(FileTransferTest, ChunkedTransfersRoundTripByteExact) {
  struct Case {
    std::size_t size;
    bool blowfish;
    std::size_t chunk;  // the client's upload chunk
  } cases[] = {
      {1000001, false, KOVEL_CHUNK_SIZE},
      {1000001, true, 300000},
      {0, false, KOVEL_CHUNK_SIZE},
      {0, true, KOVEL_CHUNK_SIZE},
      {12345, true, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.blowfish ? "Blowfish " : "RC2 ") + std::to_string(c.size) + " bytes");
    const std::string content = RandomBytes(c.size, 11);
    const std::string local = dir_.str("up.bin"), remote = Allowed("chunked.bin"),
                      back = dir_.str("down.bin");
    WriteFile(local, content);
    {
      TKOVELClient client("127.0.0.1", port());
      ASSERT_EQ(client.ChunkPutRemoteFile(remote, local, c.blowfish, c.chunk), 0);
    }
    EXPECT_EQ(ReadFile(remote), content);
    {
      TKOVELClient client("127.0.0.1", port());
      ASSERT_EQ(client.ChunkGetRemoteFile(remote, back, c.blowfish), 0);
    }
    EXPECT_EQ(ReadFile(back), content);
  }
  ExpectNoLiveConnections();
}

// The chunks as the listener announces them: 500000 plaintext bytes each,
// the remainder last, an empty file as one "FN:" chunk.
TEST_F(FileTransferTest, ChunkLayoutOnTheWire) {
  server_->ChunkPauseMs = 1;
  struct Case {
    std::size_t size;
    const char* command;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {1000001, "GTE:", {500000, 500000, 1}},
      {1000000, "GTE:", {500000, 500000}},
      {0, "GTE:", {0}},
      {500001, "GTB:", {500000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + std::to_string(c.size));
    const std::string content = RandomBytes(c.size, 3);
    WriteFile(Allowed("layout.bin"), content);
    const TransportCipher cipher =
        std::string(c.command) == "GTB:" ? TransportCipher::BlowFish : TransportCipher::RC2;
    RawPeer peer("127.0.0.1", port());
    peer.SendLine(c.command + Allowed("layout.bin"));
    std::string joined;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const bool last = i + 1 == c.chunks.size();
      std::string answer = peer.Receive(3000);
      ASSERT_EQ(answer.substr(0, 3), last ? "FN:" : "CN:");
      peer.Send("OK");
      std::string wire = peer.ReceiveBytes(std::stoul(answer.substr(3))), plain;
      ASSERT_TRUE(TransportDecrypt(cipher, wire, plain));  // each chunk decrypts alone
      EXPECT_EQ(plain.size(), c.chunks[i]);
      joined += plain;
    }
    EXPECT_EQ(joined, content);
    EXPECT_TRUE(peer.ClosedSilently(3000));
  }
}

// The client may stop a download by answering "NG"; nothing is sent.
TEST_F(FileTransferTest, ClientRefusalStopsADownload) {
  WriteFile(Allowed("refused.bin"), RandomBytes(600000));
  for (const char* command : {"GET:", "GTE:"}) {
    SCOPED_TRACE(command);
    RawPeer peer("127.0.0.1", port());
    peer.SendLine(command + Allowed("refused.bin"));
    EXPECT_NE(peer.Receive(3000), "");
    peer.Send("NG");
    EXPECT_TRUE(peer.ClosedSilently(3000));
  }
  ExpectNoLiveConnections();
}

// A chunked upload whose next line is neither "CN" nor "FN" ends; what was
// appended stays.
TEST_F(FileTransferTest, ChunkedUploadStopsAtABadLine) {
  std::string first;
  ASSERT_TRUE(RC2TransportEncrypt("first part", first));
  RawPeer peer("127.0.0.1", port());
  peer.SendLine("PTE:" + Allowed("partial.bin"));
  ASSERT_EQ(peer.Receive(3000), "OK");
  peer.SendLine("CN:" + std::to_string(first.size()));
  ASSERT_EQ(peer.Receive(3000), "OK");
  peer.Send(first);
  ASSERT_EQ(peer.Receive(3000), "OK");
  peer.SendLine("XX:8");
  EXPECT_TRUE(peer.ClosedSilently(3000));
  EXPECT_EQ(ReadFile(Allowed("partial.bin")), "first part");
  ExpectNoLiveConnections();
}

// A whole-file upload that stops short leaves the file on the server as it
// was; one that arrives replaces all of it.
TEST_F(FileTransferTest, BrokenUploadKeepsTheOldFile) {
  const std::string remote = Allowed("kept.bin");
  WriteFile(remote, "the old content, longer than the new");
  struct Case {
    const char* name;
    std::string countLine;  // "" sends no count line
    std::string bytes;
  } cases[] = {
      {"peer leaves before the count", "", ""},
      {"bad count", "OK:abc", ""},
      {"peer leaves during the bytes", "OK:100", "only ten.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawPeer peer("127.0.0.1", port());
      peer.SendLine("PUT:" + remote);
      ASSERT_EQ(peer.Receive(3000), "OK");
      if (!c.countLine.empty()) {
        peer.SendLine(c.countLine);
        if (!c.bytes.empty()) {
          ASSERT_EQ(peer.Receive(3000), "OK");
          peer.Send(c.bytes);
        }
      }
    }
    ExpectNoLiveConnections();
    EXPECT_EQ(ReadFile(remote), "the old content, longer than the new");
  }
  const std::string local = dir_.str("new.bin");
  WriteFile(local, "new");
  TKOVELClient client("127.0.0.1", port());
  ASSERT_EQ(client.PutRemoteFile(remote, local), 0);
  EXPECT_EQ(ReadFile(remote), "new");
}

// Paths outside the allowed folder are refused with "NG" by every file
// command, and nothing outside is read or written.
TEST_F(FileTransferTest, PathsOutsideTheAllowedFolderAreRefused) {
  const std::string secret = dir_.str("secret.txt");
  WriteFile(secret, "outside");
  fs::create_directories(dir_.path() / "outdir");
  WriteFile(dir_.str("outdir/inner.txt"), "outside too");
  fs::create_directories(dir_.path() / "allowed2");
  WriteFile(dir_.str("allowed2/x.txt"), "neighbour");
  fs::create_symlink(secret, allowed_ / "link.txt");
  fs::create_directory_symlink(dir_.path() / "outdir", allowed_ / "linkdir");
  WriteFile(Allowed("inside.txt"), "inside");

  struct Case {
    const char* name;
    std::string path;
    bool folderSet;
  } cases[] = {
      {"no allowed folder", Allowed("inside.txt"), false},
      {"outside", secret, true},
      {"climbing with ..", Allowed("../secret.txt"), true},
      {"climbing deeper", Allowed("sub/../../outdir/inner.txt"), true},
      {"neighbour with the same prefix", dir_.str("allowed2/x.txt"), true},
      {"symlinked file", Allowed("link.txt"), true},
      {"through a symlinked folder", Allowed("linkdir/inner.txt"), true},
      {"relative path", "inside.txt", true},
      {"the folder itself", allowed_.string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetAllowFileFolder(c.folderSet ? allowed_.string() : "");
    const std::string local = dir_.str("local.txt");
    WriteFile(local, "local content");
    {
      TKOVELClient client("127.0.0.1", port());
      EXPECT_EQ(client.GetRemoteFile(c.path, local), KC_BADANSWER);
    }
    EXPECT_EQ(ReadFile(local), "local content");
    {
      TKOVELClient client("127.0.0.1", port());
      EXPECT_EQ(client.ChunkGetRemoteFile(c.path, local), KC_BADANSWER);
    }
    {
      TKOVELClient client("127.0.0.1", port());
      EXPECT_EQ(client.PutRemoteFile(c.path, local), KC_BADANSWER);
    }
    {
      TKOVELClient client("127.0.0.1", port());
      EXPECT_EQ(client.ChunkPutRemoteFile(c.path, local), KC_BADANSWER);
    }
  }
  EXPECT_EQ(ReadFile(secret), "outside");
  EXPECT_EQ(ReadFile(dir_.str("outdir/inner.txt")), "outside too");
  EXPECT_EQ(ReadFile(dir_.str("allowed2/x.txt")), "neighbour");
  EXPECT_EQ(ReadFile(Allowed("inside.txt")), "inside");
  // The same folder serves a path inside it.
  server_->SetAllowFileFolder(allowed_.string());
  TKOVELClient client("127.0.0.1", port());
  EXPECT_EQ(client.GetRemoteFile(Allowed("sub/../inside.txt"), dir_.str("in.txt")), 0);
  EXPECT_EQ(ReadFile(dir_.str("in.txt")), "inside");
}

// A relative allowed folder, and the paths that begin with it, are taken
// from the working folder.
TEST_F(FileTransferTest, ARelativeFolderIsTakenFromTheWorkingFolder) {
  WriteFile(Allowed("inside.txt"), "inside");
  WriteFile(dir_.str("secret.txt"), "outside");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  server_->SetAllowFileFolder("allowed");
  int inside, climbing;
  {
    TKOVELClient client("127.0.0.1", port());
    inside = client.GetRemoteFile("allowed/inside.txt", dir_.str("in.txt"));
  }
  {
    TKOVELClient client("127.0.0.1", port());
    climbing = client.GetRemoteFile("allowed/../secret.txt", dir_.str("out.txt"));
  }
  fs::current_path(cwd);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(ReadFile(dir_.str("in.txt")), "inside");
  EXPECT_EQ(climbing, KC_BADANSWER);
  EXPECT_FALSE(fs::exists(dir_.path() / "out.txt"));
}

// A dangling symbolic link inside the folder is no new file to create:
// every upload command refuses it, and neither the link's target nor
// anything else comes to exist, whether the link leads out or stays inside.
TEST_F(FileTransferTest, UploadsThroughADanglingLinkAreRefused) {
  fs::create_directories(dir_.path() / "outside");
  const fs::path targets[] = {dir_.path() / "outside" / "planted.bin", allowed_ / "later.bin"};
  const std::string local = dir_.str("payload.bin");
  WriteFile(local, "planted bytes");
  struct Case {
    const char* name;
    std::function<int(TKOVELClient&, const std::string&)> put;
  } cases[] = {
      {"PUT", [&](TKOVELClient& c, const std::string& r) { return c.PutRemoteFile(r, local); }},
      {"SPT", [&](TKOVELClient& c, const std::string& r) { return c.CryptPutRemoteFile(r, local); }},
      {"BPT", [&](TKOVELClient& c, const std::string& r) { return c.BFPutRemoteFile(r, local); }},
      {"PTE", [&](TKOVELClient& c, const std::string& r) { return c.ChunkPutRemoteFile(r, local, false); }},
      {"PTB", [&](TKOVELClient& c, const std::string& r) { return c.ChunkPutRemoteFile(r, local, true); }},
  };
  for (const fs::path& target : targets) {
    const fs::path link = allowed_ / "dangling.bin";
    fs::remove(link);
    fs::create_symlink(target, link);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " through a link to " + target.string());
      TKOVELClient client("127.0.0.1", port());
      EXPECT_EQ(c.put(client, link.string()), KC_BADANSWER);
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(fs::is_symlink(link));
    }
  }
  ExpectNoLiveConnections();
  ExpectServes();
}

// A named pipe in the folder is refused at once by every file command,
// downloads and uploads alike; no connection waits on it, and the listener
// stops while a peer asks for it.
TEST_F(FileTransferTest, NamedPipesAreRefusedWithoutWaiting) {
  const std::string pipe = Allowed("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string local = dir_.str("local.bin");
  struct Case {
    const char* name;
    std::function<int(TKOVELClient&)> call;
  } cases[] = {
      {"GET", [&](TKOVELClient& c) { return c.GetRemoteFile(pipe, local); }},
      {"SGT", [&](TKOVELClient& c) { return c.CryptGetRemoteFile(pipe, local); }},
      {"BGT", [&](TKOVELClient& c) { return c.BFGetRemoteFile(pipe, local); }},
      {"GTE", [&](TKOVELClient& c) { return c.ChunkGetRemoteFile(pipe, local, false); }},
      {"GTB", [&](TKOVELClient& c) { return c.ChunkGetRemoteFile(pipe, local, true); }},
      {"PUT", [&](TKOVELClient& c) { return c.PutRemoteFile(pipe, local); }},
      {"SPT", [&](TKOVELClient& c) { return c.CryptPutRemoteFile(pipe, local); }},
      {"BPT", [&](TKOVELClient& c) { return c.BFPutRemoteFile(pipe, local); }},
      {"PTE", [&](TKOVELClient& c) { return c.ChunkPutRemoteFile(pipe, local, false); }},
      {"PTB", [&](TKOVELClient& c) { return c.ChunkPutRemoteFile(pipe, local, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(local, "local content");
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(c.call(client), KC_BADANSWER);  // not KC_NOANSWER: nobody waited
    Unstick(pipe);                            // (frees a connection that did wait)
    EXPECT_EQ(ReadFile(local), "local content");
    ExpectNoLiveConnections();
  }
  EXPECT_TRUE(fs::is_fifo(pipe));

  RawPeer peer("127.0.0.1", port());
  peer.SendLine("GET:" + pipe);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto stop = std::async(std::launch::async, [&] { server_->Destroy(); });
  const bool stopped = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the listener's stop waits on a connection";
  if (!stopped) Unstick(pipe);
  stop.get();
}

// Failures on either side that are not about the path.
TEST_F(FileTransferTest, FileErrors) {
  // Missing remote files: "NG" for the whole-file download, "E1" for the
  // chunked one; both refuse.
  {
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(client.CryptGetRemoteFile(Allowed("missing"), dir_.str("x")), KC_BADANSWER);
  }
  {
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(client.ChunkGetRemoteFile(Allowed("missing"), dir_.str("x"), true), KC_BADANSWER);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  // Local side.
  WriteFile(Allowed("there.bin"), "data");
  {
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(client.PutRemoteFile(Allowed("new.bin"), dir_.str("no-such-file")), KC_LOCALREAD);
  }
  {
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(client.GetRemoteFile(Allowed("there.bin"), dir_.str("no/such/dir")), KC_LOCALWRITE);
  }
  // A remote name too long for one command line is not sent.
  {
    TKOVELClient client("127.0.0.1", port());
    EXPECT_EQ(client.GetRemoteFile(Allowed(std::string(1100, 'n')), dir_.str("x")),
              KC_BADANSWER);
  }
  // Uploads are ignored (no answer) while AllowFileUpload is off.
  server_->AllowFileUpload = false;
  WriteFile(dir_.str("up.bin"), "up");
  TKOVELClient client("127.0.0.1", port(), TKOVELClientWaits{300, 300, 1000, 1000});
  EXPECT_EQ(client.CryptPutRemoteFile(Allowed("up.bin"), dir_.str("up.bin")), KC_NOANSWER);
  EXPECT_FALSE(fs::exists(Allowed("up.bin")));
  ExpectServes();
}

}  // namespace
}  // namespace kovel::test
