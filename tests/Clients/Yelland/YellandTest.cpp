// Yelland run as a process, from a folder of its own that holds the program,
// the command library and (as each case wants) its INI file, against the
// real server with USER and SCRIPT.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/UserCalls.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using castra_test::CastraServer;

const char* const UsageLines =
    "usage: \n   Yelland [ <SCRIPT_NAME> [ <HostName> [ <UserName> [ <Password> ]]]]\n";

struct TRun {
  int Exit = -1;
  std::string Output;
};

class YellandRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firebird_ = new castra_test::FirebirdScratch();
    CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Settings["Class/User/DatabaseFile"] = user_test::MakeUserDb(*firebird_);
    o.Settings["Class/User/SessionPool"] = "2";
    server_ = new CastraServer(o);
    server_->Start();
    for (const char* m : {"USER", "SESSION", "SCRIPT"})
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();
    const std::string scripts = server_->ConfigFolder() + "/Scripts/batch/";
    fs::create_directories(scripts);
    castra_test::WriteFileBytes(
        scripts + "store.lua",
        "set_shared_data('yelland/got', (g_params.a or '-') .. '|' .. (g_params.b or '-'))\n");
    castra_test::WriteFileBytes(scripts + "fails.lua", "error('on purpose')\n");
    std::string pw;
    ASSERT_TRUE(kovel::NVEncodeString("run-pass", pw));
    kovel::Lines r = server_->Call(user_test::Request(
        "CreateUser", {}, {}, user_test::UserDoc("Y1", "runner", {{"Login/EncryptedPassword", pw}})));
    ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::ErrorOf(r);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete firebird_;
  }

  void SetUp() override {
    fs::copy_file(YELLAND, Path("Yelland"));
    fs::copy_file(WENDRIK_LIBRARY, Path("libWendrik.so.1"));
  }

  std::string Path(const std::string& Name) const { return (fs::path(dir_.Path()) / Name).string(); }
  void WriteIni(const std::string& Text, fs::perms Mode = fs::perms::owner_read |
                                                          fs::perms::owner_write) {
    castra_test::WriteFileBytes(Path("Yelland.ini"), Text);
    fs::permissions(Path("Yelland.ini"), Mode);
  }
  std::string Ini() const {
    std::ifstream f(Path("Yelland.ini"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  TRun Run(const std::string& Args) {
    const std::string cmd = "CASTRA_PORT=" + std::to_string(server_->Port()) + " " +
                            Path("Yelland") + " " + Args + " 2>&1";
    TRun run;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.Output.append(buf.data(), n);
    const int status = ::pclose(p);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  static std::string Got() {
    return castra_test::ReplyNode(
        server_->Call("SESSION", "GetGlobalParam", {{"Key", "yelland/got"}}), "Value");
  }

  castra_test::TempDir dir_;
  static castra_test::FirebirdScratch* firebird_;
  static CastraServer* server_;
};

castra_test::FirebirdScratch* YellandRuns::firebird_ = nullptr;
CastraServer* YellandRuns::server_ = nullptr;

TEST_F(YellandRuns, AMissingIniIsCreatedPrivateWithTheDefaults) {
  TRun r = Run("");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Output, std::string("*ERROR* ScriptName is null\n") + UsageLines);
  EXPECT_EQ(Ini(),
            "[Yelland]\nScriptName=\nHostName=localhost\nUserName=\nPassword=\nKeyList=\n"
            "ValList=\n");
  EXPECT_EQ(fs::status(Path("Yelland.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The file holds the defaults, never the arguments.
  fs::remove(Path("Yelland.ini"));
  EXPECT_EQ(Run("batch/store 127.0.0.1 runner").Output,
            std::string("*ERROR* Password is null\n") + UsageLines);
  EXPECT_EQ(Ini().find("runner"), std::string::npos);
}

TEST_F(YellandRuns, ArgumentAndSettingErrors) {
  const struct {
    const char* ini;  // nullptr: no INI file
    const char* args;
    const char* error;
  } cases[] = {
      {nullptr, "a b c d e", "invalid parameter(s)"},
      {"[Yelland]\nScriptName=s\nHostName=\nUserName=u\nPassword=p\n", "", "HostName is null"},
      {"[Yelland]\nScriptName=s\n", "", "UserName is null"},
      {"[Other]\nUserName=u\n[Yelland]\nScriptName=s\n", "", "UserName is null"},
      {"[yelland]\nscriptname=s\nusername=u\n", "", "Password is null"},
      // A file without its section holds none of the settings: the first
      // empty one says that the section is missing.
      {"[Other]\nScriptName=s\n", "", "ScriptName is null (Yelland.ini has no [Yelland] section)"},
      {"", "", "ScriptName is null (Yelland.ini has no [Yelland] section)"},
      {"ScriptName=s\n", "s h", "UserName is null (Yelland.ini has no [Yelland] section)"},
      // A section without a key is there: a setting is empty, no more.
      {"[Yelland]\n", "", "ScriptName is null"},
      // Saved twice over with a byte-order mark: the section is still read.
      {"\xEF\xBB\xBF\xEF\xBB\xBF[Yelland]\r\nScriptName=s\r\n", "", "UserName is null"},
  };
  for (const auto& c : cases) {
    if (c.ini) WriteIni(c.ini);
    else fs::remove(Path("Yelland.ini"));
    TRun r = Run(c.args);
    EXPECT_EQ(r.Exit, 1) << c.args;
    EXPECT_EQ(r.Output, std::string("*ERROR* ") + c.error + "\n" + UsageLines) << c.args;
    // Too many arguments stop the run before the INI file is read or made.
    if (!c.ini) EXPECT_FALSE(fs::exists(Path("Yelland.ini")));
  }
}

TEST_F(YellandRuns, RunsTheScriptWithTheIniListsAndReportsFailures) {
  WriteIni(
      "[Yelland]\nScriptName=batch/none\nHostName=127.0.0.1\nUserName=runner\nPassword=run-pass\n"
      "KeyList=a, b\nValList=\"one two\",\xE6\x97\xA5\n");
  TRun ok = Run("batch/store");
  EXPECT_EQ(ok.Exit, 0) << ok.Output;
  EXPECT_EQ(ok.Output, "");
  EXPECT_EQ(Got(), "one two|\xE6\x97\xA5");  // UTF-8 in, CP932 on the way, UTF-8 on the server

  // A file saved with a byte-order mark and Windows line ends reads the
  // same, and so does one saved in Shift_JIS, as Windows saves an INI
  // file ("日本" and a half-width "ｱ").
  const struct {
    const char* Lists;
    const char* Got;
  } saved[] = {
      {"\xEF\xBB\xBF[Yelland]\r\nKeyList=a\r\nValList=marked\r\n", "marked|-"},
      {"[Yelland]\r\nKeyList=a,b\r\nValList=\x93\xFA\x96\x7B,\xB1\r\n", "\xE6\x97\xA5\xE6\x9C\xAC|\xEF\xBD\xB1"},
  };
  for (const auto& c : saved) {
    WriteIni(std::string(c.Lists) +
             "ScriptName=batch/store\r\nHostName=127.0.0.1\r\nUserName=runner\r\nPassword=run-pass\r\n");
    TRun r = Run("");
    EXPECT_EQ(r.Exit, 0) << r.Output;
    EXPECT_EQ(Got(), c.Got);
  }

  EXPECT_EQ(Run("batch/fails").Output, "*ERROR* SX_script_exec failed\n");
  EXPECT_EQ(Run("batch/store 127.0.0.1 runner wrong").Output, "*ERROR* SX_LoginUser failed\n");

  // Lists of different length fail after the login.
  WriteIni("[Yelland]\nScriptName=batch/store\nHostName=127.0.0.1\nUserName=runner\n"
           "Password=run-pass\nKeyList=a,b\nValList=1\n");
  TRun uneven = Run("");
  EXPECT_EQ(uneven.Exit, 1);
  EXPECT_EQ(uneven.Output, "*ERROR* SX_script_exec failed\n");
}

TEST_F(YellandRuns, SettingsThatCannotReachTheServerAsTheyAreAreRefusedBeforeTheLogin) {
  // Characters CP932 cannot hold, an argument that is no UTF-8 text, an
  // INI file that is neither UTF-8 nor Shift_JIS: each named as it is.
  server_->Call("SESSION", "UpdateGlobalParam", {{"Key", "yelland/got"}, {"Value", "before"}});
  const struct {
    const char* ini;
    const char* args;
    const char* error;
  } cases[] = {
      // 0x82 0xA0 is "あ" in Shift_JIS and no UTF-8; 0xFF is a character
      // of neither.
      {"KeyList=a\nValList=\x82\xA0\xFF\n", "batch/store",
       "Yelland.ini is neither UTF-8 (byte 0x82 at offset 81) nor Shift_JIS (byte 0xFF at offset 83)"},
      {"", "batch/st\xF6re", "ScriptName is no UTF-8 text (byte 0xF6 at offset 8)"},
      {"", "batch/store 127.0.0.1 runner r\xFCn-pass", "Password is no UTF-8 text"},
      {"KeyList=a\nValList=caf\xC3\xA9\xE2\x82\xAC\n", "batch/store",
       "ValList holds characters CP932 cannot hold: \xC3\xA9\xE2\x82\xAC"},
      {"KeyList=\xC3\xA9\nValList=1\n", "batch/store",
       "KeyList holds characters CP932 cannot hold: \xC3\xA9"},
      {"", "batch/st\xC3\xB6re", "ScriptName holds characters CP932 cannot hold: \xC3\xB6"},
      // A look-alike would arrive as another character ("\\100").
      {"KeyList=a\nValList=\xC2\xA5" "100\n", "batch/store", "ValList holds characters CP932 cannot hold: \xC2\xA5"},
      // The password's characters are not shown.
      {"", "batch/store 127.0.0.1 runner r\xC3\xBCn-pass",
       "Password holds characters CP932 cannot hold"},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[Yelland]\nHostName=127.0.0.1\nUserName=runner\nPassword=run-pass\n") +
             c.ini);
    TRun r = Run(c.args);
    EXPECT_EQ(r.Exit, 1) << c.args;
    EXPECT_EQ(r.Output, std::string("*ERROR* ") + c.error + "\n") << c.args;
  }
  EXPECT_EQ(Got(), "before");  // no run reached the script
  // Japanese text CP932 holds goes through.
  WriteIni("[Yelland]\nHostName=127.0.0.1\nUserName=runner\nPassword=run-pass\nKeyList=a\n"
           "ValList=\xE3\x83\xBC\xEF\xBD\xB1\n");
  EXPECT_EQ(Run("batch/store").Exit, 0);
  EXPECT_EQ(Got(), "\xE3\x83\xBC\xEF\xBD\xB1|-");
  // A login name and a password go as a Japanese keyboard types them: "¥"
  // as the yen key's 0x5C, as they always did.
  std::string pw;
  ASSERT_TRUE(kovel::NVEncodeString("yen\\pass", pw));
  const kovel::Lines made = server_->Call(
      user_test::Request("CreateUser", {}, {}, user_test::UserDoc("Y2", "\\runner", {{"Login/EncryptedPassword", pw}})));
  ASSERT_EQ(castra_test::ReplyResult(made), "Success") << user_test::ErrorOf(made);
  WriteIni("[Yelland]\nHostName=127.0.0.1\nUserName=\xC2\xA5runner\nPassword=yen\xC2\xA5pass\nKeyList=a\nValList=yen\n");
  EXPECT_EQ(Run("batch/store").Exit, 0);
  EXPECT_EQ(Got(), "yen|-");
}

TEST_F(YellandRuns, AnIniWithAPasswordThatOthersCanReadIsRefused) {
  const std::string ini =
      "[Yelland]\nScriptName=batch/store\nHostName=127.0.0.1\nUserName=runner\nPassword=run-pass\n";
  // As typed, and as an editor saves it with a byte-order mark first.
  for (const std::string& text : {ini, "\xEF\xBB\xBF" + ini}) {
    for (fs::perms readable : {fs::perms::group_read, fs::perms::others_read}) {
      WriteIni(text, fs::perms::owner_read | fs::perms::owner_write | readable);
      TRun r = Run("");
      EXPECT_EQ(r.Exit, 1);
      EXPECT_EQ(r.Output, "*ERROR* Yelland.ini is readable by others\n");
    }
  }
  // Without a password the file may be read by anyone; the password then
  // comes as argument 4.
  WriteIni("[Yelland]\nScriptName=batch/store\nHostName=127.0.0.1\nUserName=runner\n",
           fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(Run("batch/store 127.0.0.1 runner run-pass").Exit, 0);
}

TEST_F(YellandRuns, WithoutTheLibraryBesideItTheProgramDoesNotStart) {
  fs::remove(Path("libWendrik.so.1"));
  TRun r = Run("batch/store 127.0.0.1 runner run-pass");
  EXPECT_NE(r.Exit, 0);
  EXPECT_NE(r.Output.find("libWendrik.so.1"), std::string::npos) << r.Output;
  EXPECT_FALSE(fs::exists(Path("Yelland.ini")));
}

}  // namespace
