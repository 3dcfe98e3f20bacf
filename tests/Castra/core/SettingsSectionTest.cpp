// A module's section added to the server settings: placed in the file's
// section order, read into its own struct, seen by the by-name lookups,
// and copied with the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Castra/core/AppConfig.h"

namespace {

namespace fs = std::filesystem;
using castra::TServerSettings;

// A section the file order knows ("Counter" stands between Basic and Convert).
struct TKnownSettings {
  bool AutoOnline = false;
  bool UseRepeater = false;
  std::string RepeaterHost;
  int32_t Pool = 0;
  std::string Folder;
  static const castra::TSettingsSection& Section() {
    using S = TKnownSettings;
    static const castra::TSettingsSectionOf<S> section("Counter", {
        {"AutoOnline", &S::AutoOnline, "True"},
        {"UseRepeater", &S::UseRepeater, "True"},
        {"RepeaterHost", &S::RepeaterHost, "relay.example"},
        {"Pool", &S::Pool, "$10"},
        {"Folder", &S::Folder, "/Data", castra::TSettingDefault::InFolder},
    });
    return section;
  }
};

// A section of a module the file order does not know.
struct TNewSettings {
  std::string Greeting;
  std::vector<std::string> Name_List;
  static const castra::TSettingsSection& Section() {
    using S = TNewSettings;
    static const castra::TSettingsSectionOf<S> section(
        "Future", {{"Greeting", &S::Greeting, "hello"}},
        castra::TSettingList<S>{"Items", "Name", nullptr, {{"Name", &S::Name_List}}});
    return section;
  }
};

class SettingsSection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "castra-sections-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    fs::create_directory(home / "Norvane");
    cfg = TServerSettings(home.string());
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path home;
  TServerSettings cfg;
};

TEST_F(SettingsSection, AddedSectionsTakeTheirPlaceInTheFileOrder) {
  cfg.AddSection(TNewSettings::Section());
  cfg.AddSection(TKnownSettings::Section());
  cfg.AddSection(TKnownSettings::Section());  // twice: once in the file
  std::vector<std::string> sections;
  // The opening lines of the sections under Class: "    <Name>".
  for (const std::string& line : cfg.Config_Default()) {
    if (line.rfind("    <", 0) == 0 && line[5] != ' ' && line.find('/') == std::string::npos)
      sections.push_back(line.substr(5, line.size() - 6));
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"MessageBackup", "Basic", "Counter", "Config",
                                                "Future"}));
}

TEST_F(SettingsSection, AnAddedSectionIsReadIntoItsStructAndFoundByName) {
  // Before it is added and read, a value-initialised struct.
  EXPECT_EQ(cfg.Section<TKnownSettings>().Pool, 0);
  cfg.AddSection(TKnownSettings::Section());
  cfg.AddSection(TNewSettings::Section());
  cfg.StartupConfigModule();

  const TKnownSettings& known = cfg.Section<TKnownSettings>();
  EXPECT_EQ(known.Pool, 16);
  EXPECT_EQ(known.Folder, cfg.ConfigFolderName + "/Data");
  EXPECT_EQ(cfg.Section<TNewSettings>().Greeting, "hello");
  EXPECT_TRUE(cfg.AutoOnlineFor("Counter"));
  auto repeater = cfg.RepeaterFor("Counter");
  ASSERT_TRUE(repeater.has_value());
  EXPECT_TRUE(repeater->UseRepeater);
  EXPECT_EQ(repeater->RepeaterHost, "relay.example");
  EXPECT_EQ(cfg.TextFor("Counter", "RepeaterHost"), "relay.example");
  EXPECT_EQ(cfg.TextFor("Counter", "Pool"), "");  // not a text key
  EXPECT_FALSE(cfg.RepeaterFor("Future").has_value());
  EXPECT_FALSE(cfg.AutoOnlineFor("Future"));

  // A copy of the settings holds values of its own.
  TServerSettings copy = cfg;
  copy.EditSection<TKnownSettings>().Pool = 3;
  EXPECT_EQ(cfg.Section<TKnownSettings>().Pool, 16);
  EXPECT_EQ(copy.Section<TKnownSettings>().Pool, 3);
}

}  // namespace
