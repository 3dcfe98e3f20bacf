// The INI reader: what the Windows profile functions would read.
#include <gtest/gtest.h>

#include "Clients/common/IniFile.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using castra::client::TIniFile;

TEST(IniFile, ReadsLikeTheProfileFunctions) {
  auto ini = TIniFile::Parse(
      "\xEF\xBB\xBF; comment\r\n[LogConsole]\r\n  PortNumber = 2100 \r\nLogFolder=/var/log/a b\r\n"
      "PortNumber=9\r\n# other comment\r\nLogSwitchInterval=12abc\r\nBad=x12\r\nNoEquals\r\n"
      "[ Second ]\nList=a,b,\"c\"\nEmpty=\n");
  struct Case {
    const char* Section;
    const char* Key;
    const char* Expected;
  } strings[] = {
      {"LogConsole", "PortNumber", "2100"},  {"logconsole", "PORTNUMBER", "2100"},
      {"LogConsole", "LogFolder", "/var/log/a b"}, {"Second", "List", "a,b,\"c\""},
      {"Second", "Empty", ""},               {"Second", "PortNumber", "default"},
      {"Missing", "Key", "default"},         {"LogConsole", "NoEquals", "default"},
  };
  for (const auto& c : strings)
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "default"), c.Expected) << c.Section << "/" << c.Key;
  EXPECT_EQ(ini.ReadInteger("LogConsole", "PortNumber", 1), 2100);
  EXPECT_EQ(ini.ReadInteger("LogConsole", "LogSwitchInterval", 1), 12);
  EXPECT_EQ(ini.ReadInteger("LogConsole", "Bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Second", "Empty", 7), 7);
  EXPECT_EQ(TIniFile::Parse("[s]\nn=-42\nhuge=99999999999999999999\n").ReadInteger("s", "n", 0), -42);
  EXPECT_EQ(TIniFile::Parse("[s]\nhuge=99999999999999999999\n").ReadInteger("s", "huge", 5), 5);
}

TEST(IniFile, LoadRefusesWhatIsNoFile) {
  castra_test::TempDir dir;
  EXPECT_FALSE(TIniFile::Load(dir.Path() + "/missing.ini"));
  EXPECT_FALSE(TIniFile::Load(dir.Path()));
  castra_test::WriteFileBytes(dir.Path() + "/a.ini", "[A]\nk=v\n");
  auto ini = TIniFile::Load(dir.Path() + "/a.ini");
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("a", "K", ""), "v");
}
