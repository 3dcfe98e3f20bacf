// The settings table against configuration documents: how each kind of
// setting reads and writes, what a save creates, and the two lists with
// texts a user may type.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>

#include "Castra/core/PoolSettings.h"
#include "Clients/Setlow/ServerSettings.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

pugi::xml_document Parse(const std::string& Text) {
  pugi::xml_document doc;
  kovel::LoadBytes(doc, Text);
  return doc;
}

std::size_t IndexOf(const std::string& Path) {
  const auto& t = setlow::ServerSettings();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (Path == t[i].Path) return i;
  ADD_FAILURE() << "no setting " << Path;
  return 0;
}

const char* kFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Document xmlns=\"http://www.norvane.jp/kovel\">\n"
    "  <ServiceMain><DefaultRemoteHost>peer</DefaultRemoteHost><PortNumber>27101</PortNumber></ServiceMain>\n"
    "  <Class>\n"
    "    <WebProxy><AutoOnline>true</AutoOnline><HTTPServerPort></HTTPServerPort>"
    "<DetailLog type=\"boolean\">True</DetailLog></WebProxy>\n"
    "    <Session><ExpirationTime>10</ExpirationTime><Other keep=\"1\">x</Other></Session>\n"
    "    <Mail><MyMailAddress>a@#60;b@example.jp</MyMailAddress><SMTPServerPort> 2525 </SMTPServerPort>"
    "<POPPassword>s&amp;cret</POPPassword></Mail>\n"
    "    <XBEE><ATCommandMaxRetry>99999999999</ATCommandMaxRetry></XBEE>\n"
    "    <Serial><AutoOnline>True</AutoOnline></Serial>\n"
    "  </Class>\n"
    "</Document>\n";

}  // namespace

TEST(SetlowSettings, TableCoversEverySettingOnItsTab) {
  const auto& t = setlow::ServerSettings();
  ASSERT_EQ(t.size(), 45u);
  for (const auto& s : t) {
    EXPECT_GE(s.Tab, 1) << s.Path;
    EXPECT_LE(s.Tab, static_cast<int>(setlow::SettingTabs().size())) << s.Path;
    if (s.Kind == setlow::TSettingKind::Number) {
      EXPECT_LE(s.Min, s.Initial) << s.Path;
      EXPECT_LE(s.Initial, s.Max) << s.Path;
    }
  }
}

TEST(SetlowSettings, APoolTakesNoMoreThanTheServerUses) {
  // The server holds each pool to castra::kMaxPoolSize (and logs a larger
  // size): the page offers no size it would not use.
  for (const auto& s : setlow::ServerSettings()) {
    if (std::string(s.Path).ends_with("SessionPool")) EXPECT_LE(s.Max, castra::kMaxPoolSize) << s.Path;
  }
  EXPECT_EQ(setlow::ServerSettings()[IndexOf("Class/Oracle/SessionPool")].Max, 256);
}

TEST(SetlowSettings, ReadsEachKindAsThePageShowsIt) {
  const auto values = setlow::ReadSettings(Parse(kFile));
  const std::pair<const char*, const char*> cases[] = {
      {"ServiceMain/DefaultRemoteHost", "peer"},
      {"Class/WebProxy/AutoOnline", "False"},          // only "True" ticks the box
      {"Class/WebProxy/DetailLog", "True"},
      {"Class/WebProxy/HTTPServerPort", "80"},         // empty: the server's default
      {"Class/Session/ExpirationTime", "10"},          // below the range: as it stands
      {"Class/Mail/MyMailAddress", "a<b@example.jp"},  // unescaped
      {"Class/Mail/SMTPServerPort", "25"},             // " 2525 " is no number to the server: its default
      {"Class/Mail/POPServerPort", "110"},             // missing
      {"Class/Mail/POPPassword", "s&cret"},
      {"Class/Mail/JobExecTimerInterval", "5"},
      {"Class/XBEE/ATCommandMaxRetry", "2"},           // beyond any integer: the default too
      {"Class/MQTT/KeepAliveTimer", "60"},
      {"Class/MQTT/AutoOnline", "False"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(values[IndexOf(path)], shown) << path;
}

TEST(SetlowSettings, ANumberIsReadAsTheServerReadsIt) {
  // Texts the server takes as numbers, and what it takes them for.
  const std::pair<const char*, const char*> numbers[] = {
      {"$1F", "31"}, {"+7", "7"}, {"-$1", "-1"}, {"$FFFFFFFF", "-1"}, {"2147483647", "2147483647"}, {"-0", "0"}};
  // Texts that are no number to it: it uses the key's default in their place.
  const char* notNumbers[] = {"abc", "12abc", " 5 ", "  ", "5\n", "99999999999", "-2147483649", "$100000000", "1.5",
                              "$", "0x10", "-", "５"};
  const auto base = setlow::ReadSettings(Parse(kFile));
  const auto& table = setlow::ServerSettings();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const setlow::TSetting& s = table[i];
    if (s.Kind != setlow::TSettingKind::Number) continue;
    // The page's initial value is the server's own default of the key.
    EXPECT_EQ(std::to_string(s.Initial), setlow::ServerDefault(s.Path)) << s.Path;
    for (const auto& [text, number] : numbers) {
      auto doc = Parse(kFile);
      kovel::SetPathText(doc, s.Path, text);
      std::vector<setlow::TNotANumber> bad;
      EXPECT_EQ(setlow::ReadSettings(doc, &bad)[i], number) << s.Path << " " << text;
      EXPECT_TRUE(std::none_of(bad.begin(), bad.end(), [&](const auto& b) { return b.Index == i; }))
          << s.Path << " " << text;
    }
    for (const char* text : notNumbers) {
      auto doc = Parse(kFile);
      kovel::SetPathText(doc, s.Path, text);
      std::vector<setlow::TNotANumber> bad;
      auto values = setlow::ReadSettings(doc, &bad);
      EXPECT_EQ(values[i], setlow::ServerDefault(s.Path)) << s.Path << " '" << text << "'";
      // That one setting is named with its text, and no other changes.
      const bool ownBad = i == IndexOf("Class/Mail/SMTPServerPort") || i == IndexOf("Class/XBEE/ATCommandMaxRetry");
      ASSERT_EQ(bad.size(), ownBad ? 2u : 3u) << s.Path << " '" << text << "'";
      const auto named = std::find_if(bad.begin(), bad.end(), [&](const auto& b) { return b.Index == i; });
      ASSERT_NE(named, bad.end()) << s.Path;
      EXPECT_EQ(named->Text, text);
      // Saved, the file holds the value shown.
      setlow::WriteSettings(doc, values);
      EXPECT_EQ(kovel::GetPathText(doc, s.Path), setlow::ServerDefault(s.Path)) << s.Path << " '" << text << "'";
      values[i] = base[i];
      EXPECT_EQ(values, base) << s.Path << " '" << text << "'";
    }
  }
  // kFile's own texts that are no number, in table order.
  std::vector<setlow::TNotANumber> bad;
  setlow::ReadSettings(Parse(kFile), &bad);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].Index, IndexOf("Class/Mail/SMTPServerPort"));
  EXPECT_EQ(bad[0].Text, " 2525 ");
  EXPECT_EQ(bad[1].Index, IndexOf("Class/XBEE/ATCommandMaxRetry"));
  EXPECT_EQ(bad[1].Text, "99999999999");
}

TEST(SetlowSettings, WritesEverySettingAndKeepsWhatItDoesNotShow) {
  auto doc = Parse(kFile);
  // Class/MQTT and Class/Oracle are missing altogether.
  auto values = setlow::ReadSettings(doc);
  values[IndexOf("Class/Mail/MyMailAddress")] = "x<y&z@example.jp";
  values[IndexOf("Class/Oracle/Password")] = "p<w";
  values[IndexOf("Class/Counter/SessionPool")] = "not a number";  // the range's minimum
  setlow::WriteSettings(doc, values);
  setlow::WriteList(doc, setlow::TListKind::MQTT, {});

  EXPECT_EQ(kovel::GetPathText(doc, "Class/WebProxy/AutoOnline"), "False");
  EXPECT_EQ(kovel::GetPathText(doc, "Class/WebProxy/HTTPServerPort"), "80");
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Session/ExpirationTime"), "10");  // the file's own, untouched
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Mail/MyMailAddress"), "x@#60;y@#38;z@example.jp");
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Oracle/Password"), "p<w");
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Counter/SessionPool"), "5");
  // Untouched: texts and attributes the page does not show.
  EXPECT_EQ(kovel::GetPathText(doc, "ServiceMain/PortNumber"), "27101");
  EXPECT_STREQ(kovel::FindPath(doc, "Class/Session/Other").attribute("keep").value(), "1");
  EXPECT_STREQ(kovel::FindPath(doc, "Class/WebProxy/DetailLog").attribute("type").value(), "boolean");
  // The missing service is made at the end of Class, in the table's order.
  pugi::xml_node mqtt = kovel::FindPath(doc, "Class").last_child();
  ASSERT_STREQ(mqtt.name(), "MQTT");
  std::string order;
  for (pugi::xml_node c : mqtt.children()) order += std::string(c.name()) + " ";
  EXPECT_EQ(order, "AutoOnline KeepAliveTimer EndPointList ");

  // What was written reads back as written.
  auto again = Parse(kovel::SaveBytes(doc));
  const auto read = setlow::ReadSettings(again);
  EXPECT_EQ(read[IndexOf("Class/Mail/MyMailAddress")], "x<y&z@example.jp");
  EXPECT_EQ(read[IndexOf("Class/Oracle/Password")], "p<w");
}

TEST(SetlowSettings, ANumberOutsideItsRangeIsWrittenOnlyAsTheFileHoldsIt) {
  // Class/Session/ExpirationTime takes 60 to 30000.
  struct Case {
    const char* File;  // the text the file holds when the page saves
    const char* Shown; // the box's value
    const char* Written;
  } cases[] = {
      {"10", "10", "10"},          // the file's own value, untouched by the user
      {"$A", "10", "$A"},          // the same number in the server's hexadecimal form
      {" 10 ", "10", "60"},        // no number to the server: not the file's own value
      {"700", "10", "60"},         // the file changed since: no longer its own
      {"10", "1234", "1234"},      // within the range
      {"10", "30001", "30000"},
      {"10", "not a number", "60"},
      {"", "10", "60"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(kFile);
    kovel::SetPathText(doc, "Class/Session/ExpirationTime", c.File);
    auto values = setlow::ReadSettings(Parse(kFile));
    values[IndexOf("Class/Session/ExpirationTime")] = c.Shown;
    setlow::WriteSettings(doc, values);
    EXPECT_EQ(kovel::GetPathText(doc, "Class/Session/ExpirationTime"), c.Written) << c.File << " / " << c.Shown;
  }
  // The mail ports take what a port may be.
  auto doc = Parse(kFile);
  kovel::SetPathText(doc, "Class/Mail/SMTPServerPort", "10025");
  kovel::SetPathText(doc, "Class/Mail/POPServerPort", "65535");
  setlow::WriteSettings(doc, setlow::ReadSettings(doc));
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Mail/SMTPServerPort"), "10025");
  EXPECT_EQ(kovel::GetPathText(doc, "Class/Mail/POPServerPort"), "65535");
}

TEST(SetlowSettings, ListsKeepEveryTypedCharacter) {
  using setlow::TListKind;
  const std::string hostile = "a<b&c>d\"e'f%g\r\nh";
  std::vector<setlow::TRow> serial = {
      {"COM3", "STRING", "True", "9600", "8", "1", "NONE", "NONE", " padded title "},
      {hostile, "RAW", "False", "115200", "7", "2", "EVEN", "HARD", "100%"},
      {"", "TWE", "False", "9600", "8", "1", "NONE", "NONE", "no port: kept"},
  };
  setlow::TRow endpoint = {"title",   "tarnw:1-host", "127.0.0.1", "1883", "a/b,c", "0,1", "user",
                           hostile,   "will/topic",   hostile,     "1",    "True",  "2000000", "False"};
  auto doc = Parse(kFile);
  setlow::WriteList(doc, TListKind::Serial, serial);
  setlow::WriteList(doc, TListKind::MQTT, {endpoint});
  const std::string bytes = kovel::SaveBytes(doc);
  // The WillMessage goes in with the protocol's escaping; the password as typed.
  auto item = kovel::FindPath(doc, "Class/MQTT/EndPointList").child("Item");
  EXPECT_EQ(std::string(item.child("WillMessage").text().get()).find('<'), std::string::npos);
  EXPECT_NE(std::string(item.child("WillMessage").text().get()).find("@#60;"), std::string::npos);

  auto again = Parse(bytes);
  auto readSerial = setlow::ReadList(again, TListKind::Serial);
  ASSERT_EQ(readSerial.size(), 3u);
  EXPECT_EQ(readSerial[0], serial[0]);
  EXPECT_EQ(readSerial[2], serial[2]);
  // Line ends too, as typed.
  EXPECT_EQ(readSerial[1], serial[1]);
  auto readMqtt = setlow::ReadList(again, TListKind::MQTT);
  ASSERT_EQ(readMqtt.size(), 1u);
  EXPECT_EQ(readMqtt[0], endpoint);

  // A text setting as well: a CR, alone or in a pair, is written back as
  // it was read.
  std::vector<std::string> values = setlow::ReadSettings(again);
  const std::size_t user = IndexOf("Class/Mail/SMTPUserName");
  values[user] = "a\rb\r\n";
  setlow::WriteSettings(again, values);
  EXPECT_EQ(setlow::ReadSettings(Parse(kovel::SaveBytes(again)))[user], "a\rb\r\n");
}

TEST(SetlowSettings, ListsOfNoneAndManyRows) {
  using setlow::TListKind;
  auto doc = Parse(kFile);
  // A list that is missing reads as no rows and is made on write.
  EXPECT_TRUE(setlow::ReadList(doc, TListKind::MQTT).empty());
  std::vector<setlow::TRow> many;
  for (int i = 0; i < 150; ++i) many.push_back({"COM" + std::to_string(i), "STRING", "False", "9600", "8", "1", "NONE", "NONE", ""});
  setlow::WriteList(doc, TListKind::Serial, many);
  EXPECT_EQ(setlow::ReadList(Parse(kovel::SaveBytes(doc)), TListKind::Serial), many);
  setlow::WriteList(doc, TListKind::Serial, {});
  auto list = kovel::FindPath(doc, "Class/Serial/DeviceList");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list.first_child());
  // A missing sub item reads as empty.
  kovel::FindPath(doc, "Class/Serial/DeviceList").append_child("Item").append_child("COMPort").text().set("COM9");
  auto rows = setlow::ReadList(doc, TListKind::Serial);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "COM9");
  EXPECT_EQ(rows[0][8], "");
}
