// Message backup on the running server: request and reply pairs on disk,
// the marks that ask for them, sender names and ids that try to lead out
// of the backup folder, and folders that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/TreeSnapshot.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

// GetServerName from Host with MsgID Id and the given MessageBackup mark
// (nullptr: no element).
kovel::Lines Marked(const std::string& host, const std::string& id, const char* mark,
                    const std::string& pass = "") {
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerName", req, false);
  kovel::SetRequestHeaderSender(host, "", req);
  if (mark != nullptr) kovel::AddRequestNode("MessageBackup", mark, req);
  if (!pass.empty()) kovel::AddRequestNode("PassString", pass, req);
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  kovel::SetPathText(d, "Header/MsgID", id);
  return kovel::SaveLines(d);
}

// The backup files of one id in one host folder.
std::vector<fs::path> FilesOf(const fs::path& folder, const std::string& id) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string n = e.path().filename().string();
    if (n.find("_" + id + "_") != std::string::npos) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MessageBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<CastraServer>(opts);
    server->Start();
    ASSERT_TRUE(server->WaitSettled());
    root = fs::path(server->ConfigFolder()) / "Messages";
  }
  CastraServer::Options opts;
  std::unique_ptr<CastraServer> server;
  fs::path root;
};

}  // namespace

TEST_F(MessageBackup, AskedRequestLeavesItsRequestAndReplyPair) {
  kovel::Lines r = server->Call(Marked("PC1", "42", "yes", "echo-me"));
  ASSERT_EQ(ReplyResult(r), "Success");
  std::vector<fs::path> files = FilesOf(root / "PC1", "42");
  ASSERT_EQ(files.size(), 2u);
  std::string req = files[0].filename().string(), rpl = files[1].filename().string();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(req, m, std::regex("M(\\d{17})_42_REQ\\.xml"))) << req;
  EXPECT_EQ(rpl, "M" + m[1].str() + "_42_RPL.xml");  // one stamp for the pair

  pugi::xml_document q;
  kovel::LoadBytes(q, ReadAll(files[0]));
  EXPECT_EQ(kovel::GetPathText(q, "Header/PeerIPAddr"), "127.0.0.1");
  EXPECT_EQ(kovel::GetPathText(q, "Request/Command"), "GetServerName");
  // The reply as it was sent, pass string included.
  pugi::xml_document a;
  kovel::LoadBytes(a, ReadAll(files[1]));
  EXPECT_EQ(kovel::GetPathText(a, "Reply/Result"), "Success");
  EXPECT_EQ(kovel::GetPathText(a, "Reply/PassString"), "echo-me");
  EXPECT_EQ(kovel::GetPathText(a, "Reply/HostName"), ReplyNode(r, "HostName"));
}

TEST_F(MessageBackup, OnlyTheMarksOrAutomaticModeAskForIt) {
  struct Case {
    const char* mark;
    bool stored;
  } cases[] = {{"true", true}, {"Y", true}, {"t", true}, {"Yes please", true},
               {"no", false},  {"", false}, {nullptr, false}, {"false", false}};
  int id = 100;
  for (const auto& c : cases) {
    std::string msgId = std::to_string(++id);
    ASSERT_EQ(ReplyResult(server->Call(Marked("PC2", msgId, c.mark))), "Success");
    EXPECT_EQ(FilesOf(root / "PC2", msgId).size(), c.stored ? 2u : 0u) << (c.mark ? c.mark : "(none)");
  }
  // With automatic backup every request is stored.
  ASSERT_EQ(ReplyNode(server->Call("BASIC", "AutoBackupMode", {{"Flag", "yes"}}), "Flag"), "True");
  server->Call(Marked("PC2", "200", nullptr));
  EXPECT_EQ(FilesOf(root / "PC2", "200").size(), 2u);
  ASSERT_EQ(ReplyNode(server->Call("BASIC", "AutoBackupMode", {{"Flag", "no"}}), "Flag"), "False");
  server->Call(Marked("PC2", "201", nullptr));
  EXPECT_EQ(FilesOf(root / "PC2", "201").size(), 0u);
}

TEST_F(MessageBackup, SenderNamesAndIdsNeverLeadOutOfTheFolder) {
  fs::path home = server->Home();
  // Everything of the server's folder but the backup folder.
  auto outside = [&] {
    auto all = TreeSnapshot(home);
    std::erase_if(all, [](const auto& kv) { return kv.first.rfind("Norvane/Messages", 0) == 0; });
    return all;
  };
  auto outsideBefore = outside();
  std::string longText(400, 'L');
  struct Case {
    std::string host, id;
  } cases[] = {
      {"../../escaped", "1"},
      {"..", "2"},
      {".", "3"},
      {"/tmp/abs-host", "4"},
      {"PC3", "../../../escaped-id"},
      {"PC3", "/etc/cron.d/x"},
      {"a\\b", "c:d*e?"},
      {longText, longText},
      {" PC4 ", " 5 "},  // blanks around are no part of the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.id);
    EXPECT_EQ(ReplyResult(server->Call(Marked(c.host, c.id, "yes"))), "Success");
  }
  // Every entry below the backup folder is a host folder holding files
  // named after the pattern; nothing anywhere else.
  const std::regex name("M\\d{17}_[A-Za-z0-9._-]{1,100}_(REQ|RPL)\\.xml");
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    fs::path rel = it->path().lexically_relative(root);
    int depth = static_cast<int>(std::distance(rel.begin(), rel.end()));
    if (depth == 1) {
      EXPECT_TRUE(it->is_directory()) << rel;
      EXPECT_LE(rel.string().size(), 100u) << rel;
    } else {
      EXPECT_EQ(depth, 2) << rel;
      EXPECT_TRUE(std::regex_match(rel.filename().string(), name)) << rel;
      ++files;
    }
  }
  EXPECT_EQ(files, 2 * static_cast<int>(std::size(cases)));
  EXPECT_EQ(FilesOf(root / "PC4", "5").size(), 2u);
  EXPECT_FALSE(fs::exists(home / "escaped"));
  EXPECT_FALSE(fs::exists(home / "Norvane" / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/abs-host"));
  EXPECT_EQ(outside(), outsideBefore);
}

TEST_F(MessageBackup, FailuresAreLoggedAndTheRequestIsStillAnswered) {
  // No sender: nothing is written.
  kovel::Lines anon = server->Call(Marked("", "7", "yes"));
  EXPECT_EQ(ReplyResult(anon), "Success");
  EXPECT_TRUE(server->Log().WaitFor("ReqMsgBackup:*ERROR* invalid request host or id."));
  EXPECT_TRUE(server->Log().WaitFor("RplMsgBackup:*ERROR* invalid request host or id."));

  // A host folder that cannot be made: a file stands where it would go.
  WriteAll(root / "PC5", "in the way");
  EXPECT_EQ(ReplyResult(server->Call(Marked("PC5", "8", "yes"))), "Success");
  EXPECT_TRUE(server->Log().WaitFor("ReqMsgBackup:*ERROR* could not create folder. folder = " +
                                    (root / "PC5").string()));
  EXPECT_TRUE(server->Log().WaitFor("RplMsgBackup:*ERROR* could not create folder. folder = "));
  EXPECT_EQ(ReadAll(root / "PC5"), "in the way");

  // The whole backup folder gone and a file in its place: every save fails.
  fs::remove_all(root);
  WriteAll(root, "not a folder");
  EXPECT_EQ(ReplyResult(server->Call(Marked("PC6", "9", "yes"))), "Success");
  EXPECT_TRUE(server->Log().WaitFor("folder = " + (root / "PC6").string()));
  EXPECT_EQ(ReadAll(root), "not a folder");
  EXPECT_TRUE(server->Running());
}

TEST_F(MessageBackup, ReadOnlyFolderIsLoggedAndTheRequestIsStillAnswered) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(root / "PC7");
  fs::permissions(root / "PC7", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(ReplyResult(server->Call(Marked("PC7", "10", "yes"))), "Success");
  EXPECT_TRUE(server->Log().WaitFor("ReqMsgBackup:*EXCEPTION* "));
  EXPECT_TRUE(server->Log().WaitFor("RplMsgBackup:*EXCEPTION* "));
  fs::permissions(root / "PC7", fs::perms::owner_all);
  EXPECT_TRUE(FilesOf(root / "PC7", "10").empty());
}
