// The INI reader: what the Windows profile functions would read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  // A file saved twice over with a byte-order mark: its first section is
  // read all the same; a section without keys is there.
  const TIniFile twice = TIniFile::Parse("\xEF\xBB\xBF\xEF\xBB\xBF[First]\r\nK=v\r\n[Empty]\r\n");
  EXPECT_EQ(twice.ReadString("First", "K", ""), "v");
  EXPECT_TRUE(twice.HasSection("first"));
  EXPECT_TRUE(twice.HasSection("Empty"));
  EXPECT_FALSE(twice.HasSection("Other"));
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

TEST(IniFile, WritesOneKeyAndKeepsTheRest) {
  // Every line but the key's stands as it was, its line end too; a line
  // added ends as the file's first line does.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* Name;
    std::optional<std::string> Before;  // none: no file
    std::string After;
  } cases[] = {
      {"no file", std::nullopt, "[Client]\r\nTargetHostName=plant-a\r\n"},
      {"an empty file", "", "[Client]\r\nTargetHostName=plant-a\r\n"},
      {"replaced, any case", "; mine\r\n[client]\r\ntargethostname = Localhost\r\nOther=1\r\n",
       "; mine\r\n[client]\r\nTargetHostName=plant-a\r\nOther=1\r\n"},
      {"added at its section's end", "[Client]\r\nOther=1\r\n\r\n[Next]\r\nTargetHostName=x\r\n",
       "[Client]\r\nOther=1\r\nTargetHostName=plant-a\r\n\r\n[Next]\r\nTargetHostName=x\r\n"},
      {"a new section", "[Next]\r\nA=1\r\n", "[Next]\r\nA=1\r\n[Client]\r\nTargetHostName=plant-a\r\n"},
      // A file of LF line ends stays one.
      {"LF, replaced", "[Client]\nTargetHostName=old\nOther=1\n", "[Client]\nTargetHostName=plant-a\nOther=1\n"},
      {"LF, added at its section's end", "[Client]\nOther=1\n\n[Next]\n",
       "[Client]\nOther=1\nTargetHostName=plant-a\n\n[Next]\n"},
      {"LF, a new section", "[Next]\nA=1\n", "[Next]\nA=1\n[Client]\nTargetHostName=plant-a\n"},
      {"mixed ends, each kept", "; a\r\n[Client]\nOther=1\r\n",
       "; a\r\n[Client]\nOther=1\r\nTargetHostName=plant-a\r\n"},
      // A last line without its end: the line added last goes without one.
      {"no end at the last line, added", "[Client]\nOther=1", "[Client]\nOther=1\nTargetHostName=plant-a"},
      {"no end at the last line, replaced", "[Client]\r\nTargetHostName=old", "[Client]\r\nTargetHostName=plant-a"},
      {"no end at the last line, a section inside", "[Client]\nOther=1\n[Next]",
       "[Client]\nOther=1\nTargetHostName=plant-a\n[Next]"},
      // Byte-order marks are no part of the first section's name: its key
      // is replaced there, not shadowed by a second section below.
      {"a byte-order mark", bom + "[Client]\r\nTargetHostName=old\r\n", bom + "[Client]\r\nTargetHostName=plant-a\r\n"},
      {"two byte-order marks", bom + bom + "[Client]\nTargetHostName=old\n",
       bom + bom + "[Client]\nTargetHostName=plant-a\n"},
      {"only a byte-order mark", bom, bom + "[Client]\r\nTargetHostName=plant-a\r\n"},
  };
  castra_test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path() + "/Farrow.ini";
    std::remove(path.c_str());
    if (c.Before) castra_test::WriteFileBytes(path, *c.Before);
    TIniFile::WriteString(path, "Client", "TargetHostName", "plant-a");
    EXPECT_EQ(castra_test::ReadFileBytes(path), c.After) << c.Name;
    EXPECT_EQ(TIniFile::Load(path)->ReadString("Client", "TargetHostName", ""), "plant-a") << c.Name;
  }
  // A line break would make a second key.
  EXPECT_THROW(TIniFile::WriteString(dir.Path() + "/Farrow.ini", "Client", "TargetHostName", "a\r\nAllowUnsignedPrograms=True"),
               std::runtime_error);
  EXPECT_EQ(TIniFile::Load(dir.Path() + "/Farrow.ini")->ReadString("Client", "AllowUnsignedPrograms", "no"), "no");
}
