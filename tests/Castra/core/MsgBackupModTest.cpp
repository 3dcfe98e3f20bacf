// Message backup on its own: the file names it makes from outside input,
// and failures to write, which are reported as false and never raise.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Castra/core/MsgBackupMod.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace fs = std::filesystem;
using castra::TMsgBackupMod;

namespace {

pugi::xml_document Request(const std::string& host, const std::string& id) {
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerName", req, false);
  kovel::SetRequestHeaderSender(host, "", req);
  pugi::xml_document doc;
  kovel::LoadLines(doc, req);
  kovel::SetPathText(doc, "Header/MsgID", id);
  return doc;
}

const std::string kStamp = "20240310123456789";

}  // namespace

TEST(MsgBackupMod, SafeFileNamePartKeepsOneNameInsideTheFolder) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"PC1", "PC1"},
      {"host-a.example_1", "host-a.example_1"},
      {"..", "__"},
      {".", "_"},
      {"../../etc", ".._.._etc"},
      {"/abs/path", "_abs_path"},
      {"a\\b:c*d?e", "a_b_c_d_e"},
      {"tab\there\nnl", "tab_here_nl"},
      {"端末01", "端末01"},
      {std::string(300, 'x'), std::string(100, 'x')},
      // Cut at 100 bytes, but not inside a character: 99 + a 3-byte one.
      {std::string(99, 'x') + "端", std::string(99, 'x')},
  };
  for (const auto& c : cases) {
    std::string got = TMsgBackupMod::SafeFileNamePart(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(got.find('/'), std::string::npos);
    EXPECT_LE(got.size(), 100u);
  }
}

TEST(MsgBackupMod, WriteFailuresGiveFalse) {
  castra_test::TempDir dir;
  fs::path root = fs::path(dir.Path()) / "Messages";
  fs::create_directory(root);
  TMsgBackupMod backup;
  backup.Startup(root.string(), "NVAppService", false);

  pugi::xml_document ok = Request("PC1", "42");
  ASSERT_TRUE(backup.ReqMsgBackup(ok, kStamp));
  ASSERT_TRUE(backup.RplMsgBackup(ok, {"<Message>", "</Message>"}, kStamp));
  EXPECT_TRUE(fs::is_regular_file(root / "PC1" / ("M" + kStamp + "_42_REQ.xml")));
  EXPECT_TRUE(fs::is_regular_file(root / "PC1" / ("M" + kStamp + "_42_RPL.xml")));

  // A full disk: the file to write leads to a device that is always full.
  pugi::xml_document full = Request("PC1", "43");
  fs::create_symlink("/dev/full", root / "PC1" / ("M" + kStamp + "_43_REQ.xml"));
  EXPECT_FALSE(backup.ReqMsgBackup(full, kStamp));

  // The host folder cannot be made: a file stands in its place.
  std::ofstream(root / "PC2") << "in the way";
  pugi::xml_document blocked = Request("PC2", "44");
  EXPECT_FALSE(backup.ReqMsgBackup(blocked, kStamp));
  EXPECT_FALSE(backup.RplMsgBackup(blocked, {"<Message>", "</Message>"}, kStamp));

  // No host or no id: nothing written.
  pugi::xml_document anonymous = Request("", "45");
  EXPECT_FALSE(backup.ReqMsgBackup(anonymous, kStamp));
  pugi::xml_document noId = Request("PC3", "  ");
  EXPECT_FALSE(backup.ReqMsgBackup(noId, kStamp));
  EXPECT_FALSE(fs::exists(root / "PC3"));
}
