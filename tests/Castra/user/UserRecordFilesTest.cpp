// The files of a user record: which UIDs may name files, the record folder
// kept inside the user data folder, links never followed, and the pending
// file replacing the data file in one step. Also the store's time stamps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Castra/user/UserDocument.h"
#include "Castra/user/UserRecordFiles.h"
#include "Castra/core/JobAbort.h"
#include "Castra/user/UserStamps.h"
#include "support/CastraServer.h"

using namespace castra;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path() + "/Users";
    day_ = root_ + "/20240401";
    fs::create_directories(day_);
    outside_ = tmp_.Path() + "/outside";
    fs::create_directories(outside_);
  }
  castra_test::TempDir tmp_;
  std::string root_, day_, outside_;
};

TEST_F(RecordFiles, UIDsAreLettersDigitsAndInnerMarks) {
  const std::string longest(MaxUserUIDLength, 'A');
  for (const std::string& ok : {std::string("U1"), std::string("USER2024040112000000012345"), std::string("abcXYZ09"),
                                std::string("taro_yamada"), std::string("U-1"), std::string("U1.xml"),
                                std::string("a.b-c_d"), std::string("9_"), std::string("x.y.z."), longest}) {
    EXPECT_TRUE(IsUserUID(ok)) << ok;
    EXPECT_NO_THROW(TUserRecordFiles(root_, day_, ok)) << ok;
  }
  const std::string tooLong(MaxUserUIDLength + 1, 'A');
  for (const std::string& bad :
       {std::string(""), std::string("../U1"), std::string("a/b"), std::string("a\\b"), std::string("_U1"),
        std::string("-U1"), std::string(".U1"), std::string("."), std::string(".."), std::string("U..1"),
        std::string("U1.."), std::string("U 1"), std::string("U\"1"), std::string("U'1"), std::string("Ü1"),
        std::string("U1\n"), std::string("U\x01" "1"), std::string("U1\0", 3), std::string("U:1"), tooLong}) {
    EXPECT_FALSE(IsUserUID(bad)) << bad;
    EXPECT_THROW(TUserRecordFiles(root_, day_, bad), EJobAbort);
  }
}

TEST_F(RecordFiles, FoldersOutsideTheUserDataFolderAreRefused) {
  fs::create_directory_symlink(outside_, root_ + "/20240402");
  for (const std::string& folder : {outside_, root_ + "/../outside", root_ + "/20240402", root_, std::string("/etc")}) {
    try {
      TUserRecordFiles files(root_, folder, "U1");
      ADD_FAILURE() << "accepted " << folder;
    } catch (const EJobAbort& e) {
      EXPECT_EQ(std::string(e.what()), "data folder outside the user data folder, folder = " + folder);
    }
  }
  EXPECT_NO_THROW(TUserRecordFiles(root_, day_, "U1"));
}

TEST_F(RecordFiles, PendingFileReplacesTheDataFileWhole) {
  TUserRecordFiles files(root_, day_, "U1");
  EXPECT_EQ(files.DataPath(), day_ + "/U1.xml");
  EXPECT_EQ(files.PendingPath(), day_ + "/_U1.xml");
  EXPECT_FALSE(files.DataExists());
  bool missing = false;
  EXPECT_THROW(files.ReadData(&missing), std::runtime_error);
  EXPECT_TRUE(missing);

  files.WritePending("first");
  EXPECT_TRUE(files.PendingExists());
  files.PromotePending();
  EXPECT_FALSE(files.PendingExists());
  EXPECT_EQ(files.ReadData(), "first");
  files.WritePending("second");
  EXPECT_EQ(files.ReadData(), "first");
  files.PromotePending();
  EXPECT_EQ(files.ReadData(), "second");
  EXPECT_THROW(files.PromotePending(), std::runtime_error);  // no pending file
  files.RemoveData();
  EXPECT_FALSE(files.DataExists());
  EXPECT_THROW(files.RemoveData(), std::runtime_error);
}

TEST_F(RecordFiles, LinksAreNeverFollowed) {
  const std::string secret = outside_ + "/secret";
  std::ofstream(secret) << "keep";
  TUserRecordFiles files(root_, day_, "U1");
  // A data file that is a link to a file outside: not read, and removing
  // or replacing it touches the link only.
  fs::create_symlink(secret, day_ + "/U1.xml");
  bool missing = true;
  EXPECT_THROW(files.ReadData(&missing), std::runtime_error);
  EXPECT_FALSE(missing);
  files.WritePending("new");
  files.PromotePending();
  EXPECT_FALSE(fs::is_symlink(day_ + "/U1.xml"));
  EXPECT_EQ(Slurp(secret), "keep");
  fs::remove(day_ + "/U1.xml");
  fs::create_symlink(secret, day_ + "/U1.xml");
  files.RemoveData();
  EXPECT_EQ(Slurp(secret), "keep");
  // A pending file that is a link: written over as a file of its own.
  fs::create_symlink(secret, day_ + "/_U1.xml");
  files.WritePending("pending");
  EXPECT_EQ(Slurp(secret), "keep");
  EXPECT_EQ(Slurp(day_ + "/_U1.xml"), "pending");
  // A named pipe is refused at once, not waited on.
  ASSERT_EQ(mkfifo((day_ + "/U2.xml").c_str(), 0644), 0);
  EXPECT_THROW(TUserRecordFiles(root_, day_, "U2").ReadData(), std::runtime_error);
}

TEST(UserStamps, TextsDaysAndOrder) {
  TUserStamp s = UserStampFromText("2024/02/28 23:59:59");
  EXPECT_EQ(UserStampText(s), "2024/02/28 23:59:59");
  EXPECT_EQ(UserDateText(UserNextDay(s)), "2024/02/29");
  EXPECT_EQ(UserStampText(UserNextDay(UserStampFromText("2023/12/31"))), "2024/01/01 00:00:00");
  EXPECT_EQ(UserStampText(UserDateOnly(UserStampFromText("2024/04/01 12:30"))), "2024/04/01 00:00:00");
  EXPECT_THROW(UserStampFromText("2024-04-01"), std::exception);
  EXPECT_THROW(UserStampFromText("2024/02/30"), std::exception);
  EXPECT_LT(CompareUserStamps(UserStampFromText("2024/04/01"), UserStampFromText("2024/04/01 00:00:01")), 0);
  TUserStamp now = UserStampNow();
  EXPECT_EQ(now.Millisecond, 0);
  EXPECT_EQ(CompareUserStamps(UserStampOf(UserStampTime(now)), now), 0);
}

// A write's stamp always moves the stored stamp's text on: the wanted one
// when it is later, else the stored second plus one, carried through the
// calendar (month ends, a leap day, the year's end).
TEST(UserStamps, AWritesStampIsAlwaysAfterTheStoredOne) {
  struct Case {
    const char* wanted;
    const char* stored;
    const char* written;
  };
  const Case cases[] = {
      {"2024/04/01 10:00:01", "2024/04/01 10:00:00", "2024/04/01 10:00:01"},
      {"2024/04/01 10:00:00", "2024/04/01 10:00:00", "2024/04/01 10:00:01"},
      {"2024/04/01 09:00:00", "2024/04/01 10:00:00", "2024/04/01 10:00:01"},
      {"2024/02/28 23:59:59", "2024/02/28 23:59:59", "2024/02/29 00:00:00"},
      {"2023/02/28 23:59:59", "2023/02/28 23:59:59", "2023/03/01 00:00:00"},
      {"2020/01/01 00:00:00", "2099/12/31 23:59:59", "2100/01/01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserStampText(UserStampAfter(UserStampFromText(c.wanted), UserStampFromText(c.stored))), c.written)
        << c.wanted << " over " << c.stored;
  }
  // Milliseconds the stored stamp may carry do not count: its text does.
  TUserStamp stored = UserStampFromText("2024/04/01 10:00:00");
  stored.Millisecond = 500;
  const TUserStamp written = UserStampAfter(UserStampFromText("2024/04/01 10:00:00"), stored);
  EXPECT_EQ(UserStampText(written), "2024/04/01 10:00:01");
  EXPECT_EQ(written.Millisecond, 0);
}

// Texts and attribute values hold any character (the file carries one
// CP932 cannot hold as a reference); a name, a comment and the login name,
// which a Shift_JIS peer types, hold none that CP932 cannot, look-alikes
// such as "¥" included.
TEST(UserDocument, ShiftJisStorableTexts) {
  pugi::xml_document doc;
  NewUserRecord(doc);
  pugi::xml_node user = doc.document_element().append_child("User");
  user.append_child("Account").append_child("KanjiName").text().set("山田～①髙");
  user.child("Account").append_child("Name").text().set("¥100 € 😀");
  user.child("Account").child("Name").append_attribute("note") = "¥‾〜";
  user.append_child("Login").append_child("LoginName").text().set("yamada\\");
  EXPECT_NO_THROW(CheckShiftJisStorable(doc.document_element()));
  struct Case {
    const char* what;
    void (*change)(pugi::xml_node User);
    const char* element;
  };
  const Case cases[] = {
      {"a login name with a look-alike", [](pugi::xml_node u) { u.child("Login").child("LoginName").text().set("¥abc"); },
       "User/Login/LoginName"},
      {"a login name with an emoji", [](pugi::xml_node u) { u.child("Login").child("LoginName").text().set("a😀"); },
       "User/Login/LoginName"},
      {"an element name", [](pugi::xml_node u) { u.child("Account").append_child("Tel€"); }, "User/Account/Tel€"},
      {"an attribute name", [](pugi::xml_node u) { u.child("Account").append_attribute("a¥") = "1"; }, "User/Account"},
      {"a comment", [](pugi::xml_node u) { u.child("Account").append_child(pugi::node_comment).set_value("€"); },
       "User/Account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document changed;
    changed.reset(doc);
    c.change(changed.document_element().child("User"));
    try {
      CheckShiftJisStorable(changed.document_element());
      ADD_FAILURE();
    } catch (const EJobAbort& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("the user document holds a character that Shift_JIS cannot store, element = ") + c.element);
    }
  }
}

}  // namespace
