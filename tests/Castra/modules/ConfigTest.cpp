// The server configuration file: template, defaults, value conversion,
// lists, and that a file we cannot read is never overwritten. The settings
// hold every module's section, as the server's do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/ServerModules.h"
#include "Castra/alarm/AlarmSettings.h"
#include "Castra/convert/ConvertSettings.h"
#include "Castra/csvif/CsvifSettings.h"
#include "Castra/core/AppConfig.h"
#include "Castra/counter/CounterSettings.h"
#include "Castra/devices/SerialSettings.h"
#include "Castra/mail/MailSettings.h"
#include "Castra/masters/MastersSettings.h"
#include "Castra/mqtt/MqttSettings.h"
#include "Castra/oracle/OracleSettings.h"
#include "Castra/radio/RadioSettings.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/session/SessionSettings.h"
#include "Castra/tavro/DiruvazaSettings.h"
#include "Castra/transfer/TransferSettings.h"
#include "Castra/user/UserSettings.h"
#include "Castra/webproxy/WebProxySettings.h"
#include "kovel/KovelNamespace.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace {

namespace fs = std::filesystem;
using castra::TServerSettings;

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A configuration document: ServiceMain and Class contents given as text
// (UTF-8 here, CP932 on disk when declared Shift_JIS).
std::string ConfigDoc(const std::string& serviceMain, const std::string& classes,
                      const std::string& encoding = "Shift_JIS") {
  std::string text = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n" +
                     "<Document xmlns=\"" + kovel::KOVEL_NAMESPACE + "\">\r\n" +
                     "  <ServiceMain>" + serviceMain + "</ServiceMain>\r\n" +
                     "  <Class>" + classes + "</Class>\r\n</Document>\r\n";
  return encoding == "Shift_JIS" ? platform::Utf8ToCp932(text) : text;
}

// A program files folder of its own with the maker folder in it, and one
// configuration object reading there.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "castra-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    folder = home / "Norvane";
    file = folder / "NVAppService.xml";
    fs::create_directory(folder);
    cfg = TServerSettings(home.string());
    static const castra::TServerModules modules = castra::CreateServerModules();
    cfg.AddModuleSections(modules.CreationOrder);
  }
  void TearDown() override { fs::remove_all(home); }

  // Runs the service start's read and keeps every log line.
  void Read() {
    log.clear();
    cfg.StartupConfigModule([this](const std::string& module, const std::string& text, int) {
      EXPECT_EQ(module, "ConfigMod");
      log.push_back(text);
    });
  }

  std::string AllLog() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }

  // The saved file as a DOM.
  pugi::xml_document Saved() const {
    pugi::xml_document doc;
    kovel::LoadBytes(doc, ReadBytes(file));
    return doc;
  }

  fs::path home, folder, file;
  TServerSettings cfg;
  std::vector<std::string> log;
};

pugi::xml_node At(const pugi::xml_document& doc, const std::string& path) {
  return doc.document_element().first_element_by_path(path.c_str());
}

TEST_F(Config, PathsFollowTheProgramFilesFolder) {
  EXPECT_EQ(TServerSettings().GetProgramFilesDir(), "/opt");
  EXPECT_EQ(TServerSettings::GetNewServerKey(), "");
  Read();
  EXPECT_EQ(cfg.GetProgramFilesDir(), home.string());
  EXPECT_EQ(cfg.ConfigFolderName, home.string() + "/Norvane");
  EXPECT_EQ(cfg.ConfigFile, home.string() + "/Norvane/NVAppService.xml");
}

TEST_F(Config, NoFileWritesTheTemplateCompletedWithEveryDefault) {
  Read();
  ASSERT_EQ(log, std::vector<std::string>{
                     "ReadConfig: *WARNING* config file not found, use default values."});
  ASSERT_TRUE(fs::exists(file));
  const std::string f = folder.string();

  // Fields, across types, sections and the implementer's placeholders.
  EXPECT_EQ(cfg.PortNumber, 27101);
  EXPECT_TRUE(cfg.DocumentCache);
  EXPECT_EQ(cfg.DefaultRemoteHost, "127.0.0.1");
  EXPECT_EQ(cfg.MsgBck_BackupFolder, f + "/Messages");
  EXPECT_EQ(cfg.Basic_ServerKey, "");
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().DatabaseFile, f + "/COUNTER.IB");
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().SessionPool, 10);
  EXPECT_EQ(cfg.Section<castra::TUserSettings>().DataFolder, f + "/Users");
  EXPECT_FALSE(cfg.Section<castra::TOracleSettings>().AutoOnline);
  EXPECT_EQ(cfg.Section<castra::TOracleSettings>().Password, "quinsbar");
  EXPECT_EQ(cfg.Section<castra::TTransferSettings>().DestinationHost, "transfer-destination");
  EXPECT_FALSE(cfg.Section<castra::TWebProxySettings>().AutoOnline);
  EXPECT_EQ(cfg.Section<castra::TWebProxySettings>().PubRoot, f + "/WebRoot");
  EXPECT_EQ(cfg.Section<castra::TScriptSettings>().ScriptFolder, f + "/Scripts");
  EXPECT_EQ(cfg.Section<castra::TMailFileSettings>().MyMailAddress, "castra@localhost");
  EXPECT_EQ(cfg.Section<castra::TMailFileSettings>().MailCommandExecTimerInterval, 5);
  EXPECT_EQ(cfg.Section<castra::TMailFileSettings>().SearchListLimit, 5000);
  EXPECT_EQ(cfg.Section<castra::TScriptSettings>().ForkResultLifetime, 86400);
  EXPECT_EQ(cfg.Section<castra::TZBSettings>().COMTimeOut, 10000);
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().KeepAliveTimer, 60);
  EXPECT_TRUE(cfg.Section<castra::TSerialSettings>().COMPort_List.empty());
  EXPECT_TRUE(cfg.Section<castra::TMqttSettings>().ClientID_List.empty());

  // The file: declared Shift_JIS, root Document in the protocol namespace.
  pugi::xml_document doc = Saved();
  EXPECT_EQ(kovel::DocumentEncoding(doc), "Shift_JIS");
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "Document");
  EXPECT_STREQ(root.attribute("xmlns").value(), kovel::KOVEL_NAMESPACE);
  EXPECT_STREQ(At(doc, "Description").text().get(), "application server configuration file");

  struct Key {
    const char* path;
    std::string text;
    const char* type;
  };
  const Key keys[] = {
      {"ServiceMain/PortNumber", "27101", "integer"},
      {"ServiceMain/DocumentCache", "True", "boolean"},
      {"ServiceMain/DefaultRepeaterHost", "", "string"},
      {"Class/MessageBackup/BackupFolder", f + "/Messages", "string"},
      {"Class/Counter/DatabaseFile", f + "/COUNTER.IB", "string"},
      {"Class/Oracle/ServerName", "hostname:1521/orcl", "string"},
      {"Class/Alarm/AltCommmandChar", "False", "boolean"},
      {"Class/Mail/POPServerPort", "110", "integer"},
      {"Class/Mail/JobExecTimerInterval", "5", "integer"},
      {"Class/XBEE/COMTimeOut", "10000", "integer"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.path);
    pugi::xml_node n = At(doc, k.path);
    ASSERT_TRUE(n);
    EXPECT_EQ(n.text().get(), k.text);
    EXPECT_STREQ(n.attribute("type").value(), k.type);
  }

  // Every key element of every section carries its type, in template order.
  const std::vector<std::string> sections = {
      "MessageBackup", "Basic", "Counter", "Convert", "User", "Config", "Masters",
      "Session", "Oracle", "Alarm", "CSVIF", "Transfer", "WebProxy", "DIRUVAZA",
      "Script", "Mail", "XBEE", "ZB", "Serial", "MQTT"};
  std::vector<std::string> seen;
  for (pugi::xml_node s : At(doc, "Class").children()) seen.push_back(s.name());
  EXPECT_EQ(seen, sections);
  for (pugi::xml_node s : At(doc, "Class").children()) {
    for (pugi::xml_node k : s.children()) {
      std::string name = k.name();
      if (name == "DeviceList" || name == "EndPointList" ||
          name == "MailCommandExecTimerInterval")
        continue;
      EXPECT_TRUE(k.attribute("type")) << s.name() << "/" << name;
    }
  }

  // Mail ends with the template's unread key, then the one the reader reads.
  pugi::xml_node mailLast = At(doc, "Class/Mail").last_child();
  EXPECT_STREQ(mailLast.name(), "JobExecTimerInterval");
  pugi::xml_node before = mailLast.previous_sibling();
  EXPECT_STREQ(before.name(), "MailCommandExecTimerInterval");
  EXPECT_STREQ(before.text().get(), "");
  EXPECT_FALSE(before.attribute("type"));

  // The lists are there and empty.
  EXPECT_STREQ(At(doc, "Class/Serial").last_child().name(), "DeviceList");
  EXPECT_FALSE(At(doc, "Class/Serial/DeviceList").first_child());
  EXPECT_STREQ(At(doc, "Class/MQTT").last_child().name(), "EndPointList");
  EXPECT_FALSE(At(doc, "Class/MQTT/EndPointList").first_child());

  // It holds passwords: readable by its owner only.
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // A second start reads it back the same and writes the same bytes.
  const std::string first = ReadBytes(file);
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().DatabaseFile, f + "/COUNTER.IB");
  EXPECT_EQ(ReadBytes(file), first);
}

TEST_F(Config, ValuesAreConvertedByTheirType) {
  struct Case {
    std::string portNumber;  // "<none>": element missing
    int32_t port;
    const char* type;        // "" when the element must stay without one
    std::string cache;
    bool cached;
  };
  const Case cases[] = {
      {"1234", 1234, "", "true", true},
      {"", 27101, "integer", "Yes", false},
      {"<none>", 27101, "integer", "T", true},
      {"$1F", 31, "", "False", false},
      {"$7fffFFFF", 2147483647, "", "1", false},
      {"$FFFFFFFF", -1, "", "tRUE", true},
      {"-2147483648", INT32_MIN, "", "", true},
      {"+12", 12, "", " True", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PortNumber '" + c.portNumber + "', DocumentCache '" + c.cache + "'");
    std::string sm = "<DocumentCache>" + c.cache + "</DocumentCache>";
    if (c.portNumber != "<none>") sm = "<PortNumber>" + c.portNumber + "</PortNumber>" + sm;
    WriteBytes(file, ConfigDoc(sm, ""));
    Read();
    EXPECT_TRUE(log.empty()) << AllLog();
    EXPECT_EQ(cfg.PortNumber, c.port);
    EXPECT_EQ(cfg.DocumentCache, c.cached);

    pugi::xml_document doc = Saved();
    pugi::xml_node port = At(doc, "ServiceMain/PortNumber");
    EXPECT_STREQ(port.attribute("type").value(), c.type);
    EXPECT_EQ(port.text().get(), std::string(*c.type ? "27101" : c.portNumber));
  }
}

TEST_F(Config, MissingSectionsAndKeysAreAppendedAndUnknownElementsKept) {
  // A foreign root name, an unknown element in a known section, unknown
  // sections and a comment; Counter lacks most of its keys.
  std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                     "<Settings xmlns=\"" + kovel::KOVEL_NAMESPACE + "\">\n"
                     "  <!-- kept by hand -->\n"
                     "  <Extra level=\"2\">keep me</Extra>\n"
                     "  <ServiceMain><DefaultRepeaterHost>   </DefaultRepeaterHost></ServiceMain>\n"
                     "  <Class>\n"
                     "    <Counter><Memo a=\"b\">x</Memo><SessionPool>7</SessionPool></Counter>\n"
                     "    <Future><Key>v</Key></Future>\n"
                     "  </Class>\n"
                     "</Settings>\n";
  WriteBytes(file, text);
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().SessionPool, 7);
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().DatabaseFile, folder.string() + "/COUNTER.IB");
  // Blanks only are a value, not an empty key.
  EXPECT_EQ(cfg.DefaultRepeaterHost, "   ");

  pugi::xml_document doc = Saved();
  EXPECT_EQ(kovel::DocumentEncoding(doc), "UTF-8");
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "Settings");
  EXPECT_EQ(root.first_child().type(), pugi::node_comment);
  EXPECT_STREQ(root.child("Extra").text().get(), "keep me");
  EXPECT_STREQ(root.child("Extra").attribute("level").value(), "2");
  EXPECT_NE(ReadBytes(file).find("<DefaultRepeaterHost>   </DefaultRepeaterHost>"),
            std::string::npos);
  EXPECT_STREQ(At(doc, "Class/Future/Key").text().get(), "v");

  // Counter keeps its own order; the missing keys follow in table order.
  std::vector<std::string> counter;
  for (pugi::xml_node k : At(doc, "Class/Counter").children()) counter.push_back(k.name());
  EXPECT_EQ(counter, (std::vector<std::string>{"Memo", "SessionPool", "AutoOnline", "UseRepeater",
                                               "RepeaterHost", "DatabaseFile", "DelayTimeOut"}));
  EXPECT_STREQ(At(doc, "Class/Counter/Memo").attribute("a").value(), "b");
  // Missing sections come after the unknown one.
  EXPECT_STREQ(At(doc, "Class/Counter").next_sibling().name(), "Future");
  EXPECT_STREQ(At(doc, "Class").last_child().name(), "MQTT");
  EXPECT_STREQ(root.last_child().name(), "Class");
}

// An integer key whose text is no number costs that key alone: it takes
// its default, with a warning that names it, and every other key is read
// as the file says -- above all the switches that keep modules off. The
// file is completed and saved with the user's text kept as written.
TEST_F(Config, AnIntegerThatIsNotOneTakesItsDefaultAndEveryOtherKeyIsRead) {
  struct Case {
    const char* key;  // which key holds the bad text
    const char* bad;
    const char* used;  // its default
  };
  const Case cases[] = {
      {"User/SessionPool", "abc", "10"},         {"User/SessionPool", "12abc", "10"},
      {"User/SessionPool", " 5 ", "10"},         {"User/SessionPool", "99999999999", "10"},
      {"PortNumber", "12x"},                     {"PortNumber", " 12"},
      {"PortNumber", "$"},                       {"PortNumber", "$G1"},
      {"PortNumber", "2147483648"},              {"PortNumber", "$100000000"},
      {"PortNumber", "-"},                       {"PortNumber", "0x10"},
      {"CSVIF/ServerPort", "many", "27102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.bad + "'");
    const std::string key = c.key;
    const std::string bad = c.bad;
    const std::string used = c.used != nullptr ? c.used : "27101";
    auto text = [&](const std::string& k, const std::string& good) { return k == key ? bad : good; };
    // Every module switch after the bad key is off, unlike its default.
    const std::string sm = "<PortNumber>" + text("PortNumber", "27500") + "</PortNumber>"
                           "<DocumentCache>False</DocumentCache>";
    const std::string classes =
        "<Counter><AutoOnline>False</AutoOnline><DatabaseFile>/db/C.IB</DatabaseFile>"
        "<SessionPool>3</SessionPool></Counter>"
        "<User><SessionPool>" + text("User/SessionPool", "4") + "</SessionPool>"
        "<DataFolder>/srv/users</DataFolder></User>"
        "<Config><AutoOnline>False</AutoOnline></Config>"
        "<Oracle><Password>ora-secret-1</Password><SessionPool>6</SessionPool></Oracle>"
        "<CSVIF><AutoOnline>False</AutoOnline><ServerPort>" + text("CSVIF/ServerPort", "27202") +
        "</ServerPort><TargetPort>27203</TargetPort></CSVIF>"
        "<Script><AutoOnline>False</AutoOnline><SessionPool>0</SessionPool></Script>"
        "<Mail><POPPassword>pop-secret-2</POPPassword></Mail>"
        "<MQTT><AutoOnline>False</AutoOnline></MQTT>";
    WriteBytes(file, ConfigDoc(sm, classes));
    Read();

    const std::string path = key == "PortNumber" ? "ServiceMain/PortNumber" : "Class/" + key;
    ASSERT_EQ(log, std::vector<std::string>{"ReadConfig:*WARNING* " + path + ": '" + bad +
                                            "' is not a valid integer value; its default " + used +
                                            " is used, the file keeps its text"});
    EXPECT_EQ(AllLog().find("secret"), std::string::npos);
    const auto& user = cfg.Section<castra::TUserSettings>();
    const auto& csvif = cfg.Section<castra::TCsvifSettings>();
    EXPECT_EQ(cfg.PortNumber, key == "PortNumber" ? 27101 : 27500);
    EXPECT_EQ(user.SessionPool, key == "User/SessionPool" ? 10 : 4);
    EXPECT_EQ(csvif.ServerPort, key == "CSVIF/ServerPort" ? 27102 : 27202);
    // The rest as the file says, before the bad key and after it.
    EXPECT_FALSE(cfg.DocumentCache);
    EXPECT_FALSE(cfg.Section<castra::TCounterSettings>().AutoOnline);
    EXPECT_EQ(cfg.Section<castra::TCounterSettings>().DatabaseFile, "/db/C.IB");
    EXPECT_EQ(cfg.Section<castra::TCounterSettings>().SessionPool, 3);
    EXPECT_EQ(user.DataFolder, "/srv/users");
    EXPECT_FALSE(cfg.Config_AutoOnline);
    EXPECT_EQ(cfg.Section<castra::TOracleSettings>().Password, "ora-secret-1");
    EXPECT_EQ(cfg.Section<castra::TOracleSettings>().SessionPool, 6);
    EXPECT_FALSE(csvif.AutoOnline);
    EXPECT_EQ(csvif.TargetPort, 27203);
    EXPECT_FALSE(cfg.Section<castra::TScriptSettings>().AutoOnline);
    EXPECT_EQ(cfg.Section<castra::TScriptSettings>().SessionPool, 0);
    EXPECT_EQ(cfg.Section<castra::TMailFileSettings>().POPPassword, "pop-secret-2");
    EXPECT_FALSE(cfg.AutoOnlineFor("MQTT"));
    // Keys the file lacks take their defaults as ever.
    EXPECT_EQ(cfg.Section<castra::TUserSettings>().DelayTimeOut, 600);
    EXPECT_TRUE(cfg.Section<castra::TAlarmSettings>().AutoOnline);

    // Saved, completed, with every value the user wrote kept as written
    // (the bad text too, without a type: it is not one the reader made).
    pugi::xml_document doc = Saved();
    EXPECT_EQ(std::string(At(doc, path).text().get()), bad);
    EXPECT_FALSE(At(doc, path).attribute("type"));
    EXPECT_STREQ(At(doc, "Class/CSVIF/AutoOnline").text().get(), "False");
    EXPECT_STREQ(At(doc, "Class/Oracle/Password").text().get(), "ora-secret-1");
    EXPECT_STREQ(At(doc, "Class/Script/SessionPool").text().get(), "0");
    EXPECT_STREQ(At(doc, "Class/User/DelayTimeOut").text().get(), "600");
    EXPECT_STREQ(At(doc, "Class/User/DelayTimeOut").attribute("type").value(), "integer");
    // The next start reads the same, and says so again.
    Read();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(csvif.AutoOnline);
  }
}

TEST_F(Config, AFileThatIsNotADocumentIsNeverOverwritten) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not XML", "PortNumber=27101\r\n"},
      {"declaration only", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"},
      {"cut short", ConfigDoc("<PortNumber>1</PortNumber>", "").substr(0, 120)},
      // Read by the first "encoding" it holds, it would be CP932 text
      // saved as UTF-8.
      {"a declaration of another form",
       ConfigDoc("<Memo>\xE6\x97\xA5</Memo>", "", "utf-8")
           .replace(0, 19, "<?xml version=\"1.0\" xencoding=\"Shift_JIS\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(file, c.bytes);
    Read();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("ReadConfig:*EXCEPTION* ", 0), 0u) << log[0];
    EXPECT_EQ(log[1],
              "ReadConfig:*WARNING* the configuration file does not load; every module stays off until it is mended");
    EXPECT_EQ(ReadBytes(file), c.bytes);
    EXPECT_EQ(cfg.PortNumber, 27101);  // the default, never 0
    // What the file switched off is not known: no module is switched on,
    // though most are on by default.
    for (const char* section : {"MessageBackup", "Counter", "User", "CSVIF", "WebProxy", "Script", "MQTT"})
      EXPECT_FALSE(cfg.AutoOnlineFor(section)) << section;
    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

TEST_F(Config, AMissingFolderIsReportedAndTheValuesAreStillRead) {
  fs::remove(folder);
  Read();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "ReadConfig: *WARNING* config file not found, use default values.");
  EXPECT_EQ(log[1].rfind("ReadConfig:*EXCEPTION* ", 0), 0u) << log[1];
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(cfg.PortNumber, 27101);
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().KeepAliveTimer, 60);
}

TEST_F(Config, SerialDevicesSkipItemsWithoutAPortAndKeepTheirOrder) {
  std::string serial =
      "<Serial><AutoOnline>True</AutoOnline><DeviceList>"
      "<Item><COMPort>/dev/ttyS0</COMPort><Type>A</Type><BufferedMode>True</BufferedMode>"
      "<BaudRate>9600</BaudRate><DataBits>8</DataBits><StopBits>1</StopBits>"
      "<ParityBit>None</ParityBit><FlowControl>RTS</FlowControl><Title>first</Title></Item>"
      "<Item><Type>lost</Type><Title>no port</Title></Item>"
      "<!-- a note -->"
      "<Item><COMPort></COMPort><Title>empty port</Title></Item>"
      "<Port><Title>second</Title><COMPort>/dev/ttyUSB1</COMPort></Port>"
      "</DeviceList></Serial>";
  WriteBytes(file, ConfigDoc("", serial));
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();

  using L = std::vector<std::string>;
  EXPECT_EQ(cfg.Section<castra::TSerialSettings>().COMPort_List, (L{"/dev/ttyS0", "/dev/ttyUSB1"}));
  EXPECT_EQ(cfg.Section<castra::TSerialSettings>().Title_List, (L{"first", "second"}));
  EXPECT_EQ(cfg.Section<castra::TSerialSettings>().Type_List, (L{"A", ""}));
  EXPECT_EQ(cfg.Section<castra::TSerialSettings>().BaudRate_List, (L{"9600", ""}));
  for (const L* l : {&cfg.Section<castra::TSerialSettings>().BufferedMode_List, &cfg.Section<castra::TSerialSettings>().DataBits_List,
                     &cfg.Section<castra::TSerialSettings>().StopBits_List, &cfg.Section<castra::TSerialSettings>().ParityBit_List,
                     &cfg.Section<castra::TSerialSettings>().FlowControl_List})
    EXPECT_EQ(l->size(), 2u);

  // The items stay in the file untouched, and no key gains a type there.
  pugi::xml_document doc = Saved();
  int items = 0;
  for (pugi::xml_node i : At(doc, "Class/Serial/DeviceList").children("Item")) {
    items++;
    for (pugi::xml_node k : i.children()) EXPECT_FALSE(k.attribute("type"));
  }
  EXPECT_EQ(items, 3);

  cfg.ShutdownConfigModule();
  EXPECT_TRUE(cfg.Section<castra::TSerialSettings>().COMPort_List.empty());
  EXPECT_TRUE(cfg.Section<castra::TSerialSettings>().Title_List.empty());
}

// The whitespace of a file's layout is no value: an empty list written as
// an opening and a closing line (the template's form) and a key written
// over two lines hold nothing, and the saved file gains no reference for
// them. A text of blanks on one line is a value.
TEST_F(Config, TheLayoutOfAFileIsNoValue) {
  WriteBytes(file, ConfigDoc("<DefaultRepeaterHost>\r\n    </DefaultRepeaterHost>"
                             "<DefaultRemoteHost> </DefaultRemoteHost>",
                             "<Serial>\r\n      <DeviceList>\r\n      </DeviceList>\r\n    </Serial>"
                             "<MQTT><EndPointList>\n  </EndPointList></MQTT>"));
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.DefaultRepeaterHost, "");
  EXPECT_EQ(cfg.DefaultRemoteHost, " ");
  const std::string saved = ReadBytes(file);
  EXPECT_EQ(saved.find("&#"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<DeviceList></DeviceList>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<EndPointList></EndPointList>"), std::string::npos) << saved;
  // The next start reads and writes the same.
  Read();
  EXPECT_EQ(ReadBytes(file), saved);
}

// The file is saved at every start: a file as an editor may leave it
// (CR LF line ends, an instruction, a comment and a doctype over lines, a
// blank written as a reference between two elements) reads back the same
// after one start and is the same bytes after every later one.
TEST_F(Config, AFileSavedAtEveryStartReadsBackTheSame) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
      "<!DOCTYPE Document [\r\n<!ENTITY site \"plant 1\">\r\n]>\r\n"
      "<?editor saved-by=\"ops\"\r\n  at=\"night\"?>\r\n"
      "<Document xmlns=\"" + std::string(kovel::KOVEL_NAMESPACE) + "\">\r\n"
      "  <!-- notes of the site\r\n       over two lines -->\r\n"
      "  <ServiceMain><DefaultRemoteHost>h</DefaultRemoteHost>&#09;<Memo>日本</Memo></ServiceMain>\r\n"
      "  <Class><Counter><?todo check\r\n  later?></Counter></Class>\r\n"
      "</Document>\r\n";
  WriteBytes(file, platform::Utf8ToCp932(text));
  pugi::xml_document written;
  kovel::LoadBytesWithDoctype(written, ReadBytes(file));
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.DefaultRemoteHost, "h");
  const std::string first = ReadBytes(file);
  EXPECT_EQ(first.find("\r\r"), std::string::npos) << first;
  pugi::xml_document saved;
  kovel::LoadBytesWithDoctype(saved, first);
  // What the file held is there as it was read, keys added beside it.
  for (const char* path : {"ServiceMain", "Class/Counter"}) {
    SCOPED_TRACE(path);
    std::string was, is;
    for (pugi::xml_node n : At(written, path).children()) was += std::to_string(n.type()) + n.value() + ";";
    for (pugi::xml_node n : At(saved, path).children()) {
      if (!n.attribute("type")) is += std::to_string(n.type()) + n.value() + ";";
    }
    EXPECT_EQ(is, was);
  }
  for (pugi::xml_node n = saved.first_child(), w = written.first_child(); w; n = n.next_sibling(), w = w.next_sibling()) {
    if (w.type() == pugi::node_element) break;
    EXPECT_EQ(n.type(), w.type());
    EXPECT_STREQ(n.value(), w.value());
  }
  EXPECT_STREQ(At(saved, "ServiceMain/DefaultRemoteHost").next_sibling().value(), "\t");
  for (int start = 0; start < 3; ++start) {
    Read();
    EXPECT_EQ(ReadBytes(file), first) << "start " << start;
  }
}

TEST_F(Config, MqttEndPointsDecodeTheWillMessage) {
  std::string mqtt =
      "<MQTT><KeepAliveTimer>30</KeepAliveTimer><EndPointList>"
      "<Item><Title>no id</Title><ClientID></ClientID><Password>p0</Password></Item>"
      "<Item><Title>broker</Title><ClientID>castra-1</ClientID>"
      "<BrokerHostName>127.0.0.1</BrokerHostName><PortNumber>1883</PortNumber>"
      "<UserName>u</UserName><Password>mqtt-secret-3</Password>"
      "<WillTopic>t/w</WillTopic><WillMessage>@#60;bye@#62; 100@#37;</WillMessage>"
      "<WillQoS>1</WillQoS><DetailLog>True</DetailLog></Item>"
      "</EndPointList></MQTT>";
  WriteBytes(file, ConfigDoc("", mqtt));
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().KeepAliveTimer, 30);
  using L = std::vector<std::string>;
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().ClientID_List, L{"castra-1"});
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().Title_List, L{"broker"});
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().Password_List, L{"mqtt-secret-3"});
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().WillMessage_List, L{"<bye> 100%"});
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().WillRetain_List, L{""});
  EXPECT_EQ(cfg.Section<castra::TMqttSettings>().DetailLog_List, L{"True"});
  // The file keeps the escaped form.
  EXPECT_NE(ReadBytes(file).find("@#60;bye@#62; 100@#37;"), std::string::npos);
}

TEST_F(Config, JapaneseTextSurvivesTheRoundTripAsCp932) {
  const std::string path = "/データ/計数～.IB";
  const std::string memo = "日本語のメモ";
  WriteBytes(file, ConfigDoc("", "<Counter><DatabaseFile>" + path + "</DatabaseFile><Memo>" +
                                     memo + "</Memo></Counter>"));
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.Section<castra::TCounterSettings>().DatabaseFile, path);

  const std::string bytes = ReadBytes(file);
  EXPECT_NE(bytes.find(platform::Utf8ToCp932(path)), std::string::npos);
  EXPECT_NE(bytes.find(platform::Utf8ToCp932(memo)), std::string::npos);
  EXPECT_EQ(bytes.find(memo), std::string::npos);  // not UTF-8 on disk
  pugi::xml_document doc = Saved();
  EXPECT_EQ(At(doc, "Class/Counter/Memo").text().get(), memo);
}

TEST_F(Config, SavingKeepsALinkAndTheFileMode) {
  fs::path real = folder / "real.xml";
  WriteBytes(real, ConfigDoc("<PortNumber>4000</PortNumber>", ""));
  ::chmod(real.c_str(), 0644);
  fs::create_symlink(real, file);
  Read();
  EXPECT_TRUE(log.empty()) << AllLog();
  EXPECT_EQ(cfg.PortNumber, 4000);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_NE(ReadBytes(real).find("JobExecTimerInterval"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
