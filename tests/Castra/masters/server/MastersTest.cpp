// MASTERS seen from outside: the real Castra program, its master file on
// disk, and the host permission check that reads the master HostsEquiv.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string MasterFile(CastraServer& s) { return s.ConfigFolder() + "/masters.xml"; }

// Starts the server and waits for MASTERS.
void StartMasters(CastraServer& s) {
  s.Start();
  ASSERT_TRUE(s.WaitModule("MASTERS", "ONLINE"));
}

// A MASTERS request; with Item set, Document/Item under Message holds one
// child element per field, in order.
kovel::Lines Request(const std::string& Command, const Fields& Elements,
                     const std::vector<std::string>& Attrs = {}, const Fields* Item = nullptr) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("MASTERS", Command, req, Attrs);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  if (Item != nullptr) {
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node item = d.document_element().append_child("Document").append_child("Item");
    for (const auto& [k, v] : *Item) item.append_child(k.c_str()).text().set(v.c_str());
    req = kovel::SaveLines(d);
  }
  return req;
}

kovel::Lines Call(CastraServer& s, const std::string& Command, const Fields& Elements,
                  const std::vector<std::string>& Attrs = {}, const Fields* Item = nullptr) {
  return s.Call(Request(Command, Elements, Attrs, Item));
}

kovel::Lines AddItem(CastraServer& s, const std::string& Master, const Fields& Item) {
  return Call(s, "AddMasterItem", {{"MasterName", Master}}, {}, &Item);
}

// ErrorText as the sender wrote it.
std::string ErrorText(const kovel::Lines& r) {
  return kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false);
}

// The items of a GetMaster reply: for each, its children as name/text pairs.
std::vector<Fields> ItemsOf(const kovel::Lines& reply) {
  std::vector<Fields> items;
  pugi::xml_document d;
  kovel::LoadLines(d, reply);
  for (pugi::xml_node it : kovel::FindPath(d, "Document/Master/List").children()) {
    Fields f;
    for (pugi::xml_node c : it.children()) f.emplace_back(c.name(), c.text().get());
    items.push_back(f);
  }
  return items;
}

std::string StampOf(CastraServer& s) {
  return ReplyNode(Call(s, "ListAllMasters", {}), "LastUpdate");
}

const std::string kAwkward = "A&B <tag> \"dq\" 'sq' 日本語～テキスト ]]> %*";

}  // namespace

TEST(Masters, MissingFileIsCreatedWithTheSampleMaster) {
  CastraServer s;
  StartMasters(s);
  EXPECT_TRUE(s.Log().WaitFor(
      "CreateDefaultMasterFile: *WARNING* could not find the master file, creating default file.."));
  EXPECT_TRUE(s.Log().WaitFor("MASTERS startup..."));

  std::string bytes = ReadFile(MasterFile(s));
  kovel::Lines lines = kovel::BytesToLines(bytes);
  EXPECT_EQ(lines.size(), 24u);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u);
  EXPECT_NE(bytes.find(platform::Utf8ToCp932("<!-- ** 注意 **")), std::string::npos);

  kovel::Lines all = Call(s, "ListAllMasters", {});
  ASSERT_EQ(ReplyResult(all), "Success");
  EXPECT_EQ(DocText(all, "List/Records/MasterName"), "Sample");
  pugi::xml_document onDisk;
  kovel::LoadBytes(onDisk, bytes);
  std::string stamp = kovel::GetPathText(onDisk, "LastUpdate");
  EXPECT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_EQ(ReplyNode(all, "LastUpdate"), stamp);

  kovel::Lines sample = Call(s, "GetMaster", {{"MasterName", " Sample "}});
  ASSERT_EQ(ReplyResult(sample), "Success");
  EXPECT_EQ(ReplyNode(sample, "MasterFileName"), MasterFile(s));
  EXPECT_EQ(ReplyNode(sample, "LastUpdate"), stamp);
  EXPECT_EQ(DocText(sample, "Document/Master/Description"), "Sample master");
  EXPECT_EQ(ItemsOf(sample), (std::vector<Fields>{{{"Entry1", "1"}, {"Entry2", "2"}, {"Entry3", "3"}}}));

  kovel::Lines name = Call(s, "GetMasterFileName", {});
  EXPECT_EQ(ReplyResult(name), "Success");
  EXPECT_EQ(ReplyNode(name, "MasterFileName"), MasterFile(s));
}

// A pool of no master copies (an XMLSessionPool of 0) is what the file
// asked for: MASTERS runs, its writers change the file, and every reader
// is answered "Fail" once it has waited its second for a copy, with a line
// in the log.
TEST(Masters, APoolOfNoCopiesWritesAndFailsEveryRead) {
  CastraServer::Options o;
  o.Settings = {{"Class/Masters/XMLSessionPool", "0"}};
  CastraServer s(o);
  StartMasters(s);
  EXPECT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "Sites"}})), "Success");
  EXPECT_NE(ReadFile(MasterFile(s)).find("<Sites>"), std::string::npos);
  for (const char* reader : {"GetMaster", "MasterExist", "ListAllMasters"}) {
    SCOPED_TRACE(reader);
    std::string error;
    const kovel::Lines r = s.Call(Request(reader, {{"MasterName", "Sites"}}), &error);
    ASSERT_FALSE(r.empty()) << "no reply: " << error;
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ErrorText(r), "WaitForSingleObject() timeout");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
    EXPECT_TRUE(s.Log().WaitForLine("MASTERS", std::string(reader) + ":*EXCEPTION* WaitForSingleObject() timeout"));
  }
  EXPECT_TRUE(s.Log().WaitForLine("XMLMSRCTRL", "SelectFreeMst: could not find the free index.", 3));
}

TEST(Masters, CommandsAndTheirErrors) {
  CastraServer s;
  StartMasters(s);
  const Fields k1{{"Key", "k1"}, {"Name", kAwkward}};
  const Fields k2{{"Key", "k2"}, {"Name", "two"}};
  const Fields k1b{{"Key", "k1"}, {"Name", "second k1"}};
  struct Step {
    std::string command;
    Fields elements;
    std::vector<std::string> attrs;
    const Fields* item;
    std::string result, text, code;
  } steps[] = {
      {"CreateMaster", {{"MasterName", "Sites"}, {"Description", kAwkward}}, {}, nullptr, "Success", "", ""},
      {"CreateMaster", {{"MasterName", "Sites"}}, {}, nullptr, "Fail",
       "master already exists, master = Sites", "ERR01001"},
      {"CreateMaster", {{"Description", "x"}}, {}, nullptr, "Fail", "MasterName parameter error", "ERR01001"},
      {"CreateMaster", {{"MasterName", "a<b"}}, {}, nullptr, "Fail", "invalid master name, master = a<b",
       "ERR01001"},
      {"CreateMaster", {{"MasterName", "x:y"}}, {}, nullptr, "Fail", "invalid master name, master = x:y",
       "ERR01001"},
      {"CreateMaster", {{"MasterName", "拠点"}, {"Description", "日本語の説明"}}, {}, nullptr, "Success", "", ""},
      {"AddMasterItem", {{"MasterName", "Sites"}}, {}, &k1, "Success", "", ""},
      {"AddMasterItem", {{"MasterName", "Sites"}}, {}, &k2, "Success", "", ""},
      {"AddMasterItem", {{"MasterName", "Sites"}}, {}, &k1b, "Success", "", ""},
      // Without Document/Item an empty item is added.
      {"AddMasterItem", {{"MasterName", "Sites"}}, {}, nullptr, "Success", "", ""},
      {"AddMasterItem", {{"MasterName", "Nope"}}, {}, &k2, "Fail", "could not find the master. master = Nope",
       "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"IndexNo", "x1"}}, {}, nullptr, "Fail",
       "IndexNo parameter error", "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}}, {}, nullptr, "Fail", "ItemFirstTagValue parameter error",
       "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Nope"}, {"IndexNo", "0"}}, {"silent=yes"}, nullptr, "Fail",
       "could not find the master. master = Nope", "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"IndexNo", "-1"}}, {}, nullptr, "Fail",
       "illegal master index", "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"IndexNo", "4"}}, {}, nullptr, "Fail",
       "illegal master index", "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"IndexNo", "4"}}, {"silent=yes"}, nullptr, "Success", "", ""},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"ItemFirstTagValue", "zz"}}, {}, nullptr, "Fail",
       "item tag not found.", "ERR01001"},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"ItemFirstTagValue", "zz"}}, {"silent=yes"}, nullptr,
       "Success", "", ""},
      // Only the first of the two k1 items goes; IndexNo wins over the tag.
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"ItemFirstTagValue", "k1"}}, {}, nullptr, "Success", "", ""},
      {"DeleteMasterItem", {{"MasterName", "Sites"}, {"IndexNo", "2"}, {"ItemFirstTagValue", "k2"}}, {}, nullptr,
       "Success", "", ""},
      // Readers trim the name, writers do not.
      {"MasterExist", {{"MasterName", " 拠点 "}}, {}, nullptr, "Success", "", ""},
      {"MasterExist", {{"MasterName", "Nope"}}, {}, nullptr, "Fail", "master not found., master = Nope", "ERR01001"},
      {"DeleteMaster", {{"MasterName", " 拠点 "}}, {}, nullptr, "Fail", "could not find master. master =  拠点 ",
       "ERR01001"},
      {"DeleteMaster", {{"MasterName", "Sample"}}, {}, nullptr, "Success", "", ""},
      {"GetMaster", {{"MasterName", "Sample"}}, {}, nullptr, "Fail", "could not find the master. search = Sample",
       "ERR01001"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.command + " " + (st.elements.empty() ? "" : st.elements[0].second) + " " +
                 (st.elements.size() > 1 ? st.elements[1].second : ""));
    std::string before = ReadFile(MasterFile(s));
    kovel::Lines r = Call(s, st.command, st.elements, st.attrs, st.item);
    EXPECT_EQ(ReplyResult(r), st.result);
    EXPECT_EQ(ErrorText(r), st.text);
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), st.code);
    bool writer = st.command != "MasterExist" && st.command != "GetMaster";
    if (writer && (st.result == "Fail" || st.attrs.size() == 1)) {
      EXPECT_EQ(ReadFile(MasterFile(s)), before) << "a refused or silent change left the file alone";
    }
  }

  kovel::Lines sites = Call(s, "GetMaster", {{"MasterName", "Sites"}});
  ASSERT_EQ(ReplyResult(sites), "Success");
  EXPECT_EQ(DocText(sites, "Document/Master/Description"), kAwkward);
  EXPECT_EQ(ItemsOf(sites), (std::vector<Fields>{k2, k1b}));
  kovel::Lines all = Call(s, "ListAllMasters", {});
  pugi::xml_document d;
  kovel::LoadLines(d, all);
  std::vector<std::string> names;
  for (pugi::xml_node n : kovel::FindPath(d, "List/Records").children()) names.push_back(n.text().get());
  EXPECT_EQ(names, (std::vector<std::string>{"Sites", "拠点"}));

  // The file holds the texts escaped, in Shift_JIS, and reads back the same.
  std::string bytes = ReadFile(MasterFile(s));
  EXPECT_NE(bytes.find("A&amp;B &lt;tag&gt;"), std::string::npos);
  EXPECT_NE(bytes.find(platform::Utf8ToCp932("<拠点>")), std::string::npos);
  pugi::xml_document onDisk;
  kovel::LoadBytes(onDisk, bytes);
  EXPECT_EQ(kovel::GetPathText(onDisk, "Master/Sites/List/Item/Key"), "k2");
  EXPECT_EQ(kovel::GetPathText(onDisk, "Master/拠点/Description"), "日本語の説明");
}

TEST(Masters, StaleLastUpdateIsRefused) {
  CastraServer s;
  StartMasters(s);
  std::string s0 = StampOf(s);
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "A"}, {"LastUpdate", s0}})), "Success");
  std::string s1 = StampOf(s);
  // A change right after another, within the same second, still moves the
  // stamp, so whoever read s0 or s1 can be told apart.
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "B"}, {"LastUpdate", s1}})), "Success");
  std::string s2 = StampOf(s);
  EXPECT_NE(s0, s1);
  EXPECT_NE(s1, s2);
  EXPECT_LT(s1, s2);

  std::string before = ReadFile(MasterFile(s));
  for (const std::string& stale : {s0, s1}) {
    kovel::Lines r = Call(s, "CreateMaster", {{"MasterName", "C"}, {"LastUpdate", stale}});
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ErrorText(r), "timestamp mismatch error");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01002");
  }
  EXPECT_EQ(ReadFile(MasterFile(s)), before);
  EXPECT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "C"}})), "Success");

  // Eight clients read the same stamp and write at once: one wins.
  for (int round = 0; round < 3; round++) {
    std::string stamp = StampOf(s);
    std::atomic<int> go{0}, won{0}, stale{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; i++) {
      writers.emplace_back([&, i] {
        kovel::Lines req = Request("AddMasterItem", {{"MasterName", "A"}, {"LastUpdate", stamp}}, {}, nullptr);
        go++;
        while (go < 8) std::this_thread::yield();
        kovel::Lines r = s.Call(req);
        if (ReplyResult(r) == "Success") won++;
        if (ReplyNode(r, "ErrorCode") == "ERR01002") stale++;
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(won, 1) << "round " << round;
    EXPECT_EQ(stale, 7) << "round " << round;
  }
  EXPECT_EQ(ItemsOf(Call(s, "GetMaster", {{"MasterName", "A"}})).size(), 3u);
}

TEST(Masters, HostsEquivDecidesWhoMayHalt) {
  CastraServer s;
  StartMasters(s);
  const std::string self = kovel::XmtGetHostName();
  auto from = [&](const std::string& cmd, const std::string& host) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("BASIC", cmd, req, {"inquire_permission=yes"});
    kovel::SetRequestHeaderSender(host, "00-11-22-33-44-55", req);
    return s.Call(req);
  };
  // No HostsEquiv yet: nobody is listed.
  EXPECT_EQ(ErrorText(from("GetServerInfo", self)), "sender-host is not authorized");

  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster",
                             {{"MasterName", "HostsEquiv"}, {"Description", "Equivalent hosts list"}})),
            "Success");
  ASSERT_EQ(ReplyResult(AddItem(s, "HostsEquiv", {{"HostName", self}})), "Success");
  ASSERT_EQ(ReplyResult(AddItem(s, "HostsEquiv", {{"HostName", "odd&<\"host"}})), "Success");
  // An item without a host name admits no sender without one.
  ASSERT_EQ(ReplyResult(Call(s, "AddMasterItem", {{"MasterName", "HostsEquiv"}})), "Success");

  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {{self, true}, {"odd&<\"host", true}, {"intruder", false}, {"", false},
               {self + " ", false}};
  for (const auto& c : cases) {
    kovel::Lines r = from("GetServerInfo", c.host);
    EXPECT_EQ(ReplyResult(r), c.allowed ? "Success" : "Fail") << "[" << c.host << "]";
  }

  kovel::Lines refused = from("Halt", "intruder");
  EXPECT_EQ(ReplyResult(refused), "Fail");
  EXPECT_EQ(ErrorText(refused), "sender-host is not authorized");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a monitor tick
  ASSERT_TRUE(s.Running());

  kovel::Lines accepted = from("Halt", self);
  EXPECT_EQ(ReplyResult(accepted), "Success");
  EXPECT_TRUE(s.WaitExit(std::chrono::seconds(15)));
}

// A HostsEquiv edited by hand: the permission check admits exactly the
// host names GetMaster serves for its items (comments left out, CDATA as
// text, blank texts gone, the text beside a child element), so reading the
// master in-process keeps the rule of reading it through a request.
TEST(Masters, AHandEditedHostsEquivAdmitsTheNamesGetMasterServes) {
  TempDir home;
  fs::create_directories(home.Path() + "/Norvane");
  WriteFile(home.Path() + "/Norvane/masters.xml",
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
            "<Document>\n  <LastUpdate>2024/01/02 03:04:05</LastUpdate>\n  <Master>\n"
            "    <HostsEquiv>\n      <Description>Equivalent hosts list</Description>\n      <List>\n"
            "        <Item><HostName>alpha</HostName></Item>\n"
            "        <Item><HostName>be<!-- note -->ta</HostName></Item>\n"
            "        <Item><HostName><![CDATA[gam&ma]]></HostName></Item>\n"
            "        <Item><HostName>  </HostName></Item>\n"
            "        <Item><HostName>  <Sub/>delta</HostName></Item>\n"
            "        <Item><HostName> eps </HostName></Item>\n"
            "        <!-- <Item><HostName>commented</HostName></Item> -->\n"
            "        <Item><Other>zeta</Other><HostName>eta</HostName></Item>\n"
            "        <Item><Other>theta</Other></Item>\n"
            "      </List>\n    </HostsEquiv>\n  </Master>\n</Document>\n");
  CastraServer::Options o;
  o.Home = home.Path();
  CastraServer s(o);
  StartMasters(s);
  std::set<std::string> served;
  for (const Fields& item : ItemsOf(Call(s, "GetMaster", {{"MasterName", "HostsEquiv"}}))) {
    for (const auto& [name, text] : item) {
      if (name == "HostName") served.insert(text);
    }
  }
  EXPECT_TRUE(served.count("beta") && served.count("gam&ma") && served.count("delta") && served.count(" eps "));
  for (const std::string host : {"alpha", "beta", "be", "gam&ma", "delta", " eps ", "eps", "commented", "eta",
                                 "zeta", "theta", ""}) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("BASIC", "GetServerInfo", req, {"inquire_permission=yes"});
    kovel::SetRequestHeaderSender(host, "00-11-22-33-44-55", req);
    const bool admitted = !host.empty() && served.count(host) > 0;
    EXPECT_EQ(ReplyResult(s.Call(req)), admitted ? "Success" : "Fail") << "[" << host << "]";
  }
}

TEST(Masters, MacProtectionComparesTheSendersMacAddress) {
  CastraServer::Options o;
  o.Settings["ServiceMain/UseMACProtection"] = "True";
  CastraServer s(o);
  StartMasters(s);
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "HostsEquiv"}})), "Success");
  ASSERT_EQ(ReplyResult(AddItem(s, "HostsEquiv", {{"HostName", "AA-BB-CC-DD-EE-FF"}})), "Success");
  struct Case {
    std::string host, mac;
    bool allowed;
  } cases[] = {{"anyhost", "AA-BB-CC-DD-EE-FF", true},
               {"AA-BB-CC-DD-EE-FF", "00-00-00-00-00-01", false},
               {"anyhost", "aa-bb-cc-dd-ee-ff", false}};
  for (const auto& c : cases) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("BASIC", "GetServerInfo", req, {"inquire_permission=yes"});
    kovel::SetRequestHeaderSender(c.host, c.mac, req);
    EXPECT_EQ(ReplyResult(s.Call(req)), c.allowed ? "Success" : "Fail") << c.host << " " << c.mac;
  }
}

TEST(Masters, FileSurvivesARestartByteForByte) {
  TempDir home;
  CastraServer::Options o;
  o.Home = home.Path();
  std::string first;
  std::vector<Fields> items;
  {
    CastraServer s(o);
    StartMasters(s);
    ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "設備"}, {"Description", kAwkward}})),
              "Success");
    ASSERT_EQ(ReplyResult(AddItem(s, "設備", {{"ID", "1"}, {"Name", kAwkward}})), "Success");
    ASSERT_EQ(ReplyResult(AddItem(s, "設備", {{"ID", "2"}, {"Name", "二号機"}})), "Success");
    items = ItemsOf(Call(s, "GetMaster", {{"MasterName", "設備"}}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(s.Stop(), 0);
    first = ReadFile(o.Home + "/Norvane/masters.xml");
  }
  {
    CastraServer s(o);
    StartMasters(s);
    EXPECT_FALSE(s.Log().Contains("CreateDefaultMasterFile"));
    kovel::Lines r = Call(s, "GetMaster", {{"MasterName", "設備"}});
    EXPECT_EQ(ItemsOf(r), items);
    EXPECT_EQ(DocText(r, "Document/Master/Description"), kAwkward);
    EXPECT_EQ(s.Stop(), 0);
  }
  EXPECT_EQ(ReadFile(o.Home + "/Norvane/masters.xml"), first);
  for (auto& e : fs::directory_iterator(o.Home + "/Norvane")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(Masters, BrokenAndHandEditedFiles) {
  // A file that is not XML keeps MASTERS offline and is left as it is.
  {
    TempDir home;
    fs::create_directories(home.Path() + "/Norvane");
    const std::string junk = "this is not a master file <";
    WriteFile(home.Path() + "/Norvane/masters.xml", junk);
    CastraServer::Options o;
    o.Home = home.Path();
    CastraServer s(o);
    s.Start();
    EXPECT_TRUE(s.Log().WaitFor("Startup:*ERROR* initialization failed. msg ="));
    EXPECT_EQ(DocText(s.Call("BASIC", "GetServerInfo"), "Document/Modules/MASTERS"), "OFFLINE");
    EXPECT_EQ(ErrorText(Call(s, "ListAllMasters", {})), "service not ready");
    EXPECT_EQ(ReadFile(home.Path() + "/Norvane/masters.xml"), junk);
  }

  // A hand-written file whose items hold markup characters is served
  // with them escaped, and a hand edit is taken in by ReloadMasters.
  TempDir home;
  fs::create_directories(home.Path() + "/Norvane");
  const std::string file = home.Path() + "/Norvane/masters.xml";
  auto fileWith = [](const std::string& extra) {
    return platform::Utf8ToCp932(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
        "<Document xmlns=\"http://www.norvane.jp/kovel\">\n"
        "  <LastUpdate>2024/01/02 03:04:05</LastUpdate>\n"
        "  <Master>\n"
        "    <Odd>\n"
        "      <Description>a &amp; b &lt; c</Description>\n"
        "      <List>\n"
        "        <!-- hand note -->\n"
        "        <Item kind=\"&quot;x&quot; &amp; &lt;y&gt;\"><Text>&lt;/Item&gt; &amp;amp; 漢字</Text>"
        "<Raw><![CDATA[<b>bold</b> & more]]></Raw></Item>\n"
        "      </List>\n"
        "    </Odd>\n" +
        extra +
        "  </Master>\n"
        "</Document>\n");
  };
  WriteFile(file, fileWith(""));
  CastraServer::Options o;
  o.Home = home.Path();
  CastraServer s(o);
  StartMasters(s);
  kovel::Lines odd = Call(s, "GetMaster", {{"MasterName", "Odd"}});
  ASSERT_EQ(ReplyResult(odd), "Success");
  EXPECT_EQ(ReplyNode(odd, "LastUpdate"), "2024/01/02 03:04:05");
  EXPECT_EQ(DocText(odd, "Document/Master/Description"), "a & b < c");
  EXPECT_EQ(ItemsOf(odd), (std::vector<Fields>{{{"Text", "</Item> &amp; 漢字"}, {"Raw", "<b>bold</b> & more"}}}));
  pugi::xml_document d;
  kovel::LoadLines(d, odd);
  EXPECT_STREQ(kovel::FindPath(d, "Document/Master/List/Item").attribute("kind").value(), "\"x\" & <y>");

  // Edited by hand while the server runs: not seen until ReloadMasters.
  WriteFile(file, fileWith("    <Added>\n      <Description>new</Description>\n      <List>\n      </List>\n"
                           "    </Added>\n"));
  EXPECT_EQ(ReplyResult(Call(s, "MasterExist", {{"MasterName", "Added"}})), "Fail");
  EXPECT_EQ(ReplyResult(Call(s, "ReloadMasters", {})), "Success");
  EXPECT_EQ(ReplyResult(Call(s, "MasterExist", {{"MasterName", "Added"}})), "Success");

  // A reload of a broken file fails and changes nothing that is served.
  WriteFile(file, "<Document><Master>");
  kovel::Lines r = Call(s, "ReloadMasters", {});
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
  EXPECT_TRUE(s.Log().WaitFor("ReloadMasters: exception received. msg = "));
  EXPECT_EQ(ReplyResult(Call(s, "MasterExist", {{"MasterName", "Added"}})), "Success");
}

TEST(Masters, ItemTextsAreServedAsTheFileHoldsThem) {
  // Text beside an item's elements and line ends in attribute values come
  // back exactly as stored, without the indenting a line writer would add
  // or the blanks a parser makes of raw line ends.
  TempDir home;
  fs::create_directories(home.Path() + "/Norvane");
  WriteFile(home.Path() + "/Norvane/masters.xml",
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
            "<Document xmlns=\"http://www.norvane.jp/kovel\">\n"
            "  <LastUpdate>2024/01/02 03:04:05</LastUpdate>\n"
            "  <Master>\n"
            "    <Mixed>\n"
            "      <Description>mixed</Description>\n"
            "      <List>\n"
            "        <Item note=\"one&#10;two&#9;three\">lead<Key>k</Key>mid<![CDATA[<cd>]]><!-- c -->tail</Item>\n"
            "      </List>\n"
            "    </Mixed>\n"
            "  </Master>\n"
            "</Document>\n");
  CastraServer::Options o;
  o.Home = home.Path();
  CastraServer s(o);
  StartMasters(s);
  kovel::Lines r = Call(s, "GetMaster", {{"MasterName", "Mixed"}});
  ASSERT_EQ(ReplyResult(r), "Success");
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  pugi::xml_node item = kovel::FindPath(d, "Document/Master/List/Item");
  EXPECT_STREQ(item.attribute("note").value(), "one\ntwo\tthree");
  std::vector<std::string> parts;
  for (pugi::xml_node c : item.children()) {
    parts.push_back(c.type() == pugi::node_element ? std::string("<") + c.name() + ">" : c.value());
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"lead", "<Key>", "mid<cd>tail"}));
}

TEST(Masters, LineEndsInItemTextsAreKept) {
  // A CR and a LF inside an item's text come back as they were added, from
  // the file too; a text of blanks only, line ends or not, is served as
  // none, as GetMaster serves every blank text.
  CastraServer s;
  StartMasters(s);
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "Lines"}, {"Description", "d"}})), "Success");
  const Fields item = {{"Key", "k"}, {"Cr", "a\rb"}, {"Pair", "a\r\nb"}, {"Lf", "a\nb\n"}, {"Alone", "\n"}, {"Blanks", " \r "}};
  kovel::Lines r = AddItem(s, "Lines", item);
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  EXPECT_NE(ReadFile(MasterFile(s)).find("<Cr>a&#13;b</Cr>"), std::string::npos);
  r = Call(s, "GetMaster", {{"MasterName", "Lines"}});
  ASSERT_EQ(ReplyResult(r), "Success");
  const Fields served = {{"Key", "k"}, {"Cr", "a\rb"}, {"Pair", "a\r\nb"}, {"Lf", "a\nb\n"}, {"Alone", ""}, {"Blanks", ""}};
  EXPECT_EQ(ItemsOf(r), std::vector<Fields>{served});
}

// Characters CP932 lacks, the nine it would write as look-alikes among
// them, stored from a Shift_JIS request (which carries them as references)
// and from a UTF-8 one (as they are): the file holds them as references,
// and they come back as themselves over both exchanges, before and after
// ReloadMasters. Where no reference can stand (a master's or an item's
// element name) the change is refused with the reason and nothing is
// stored.
TEST(Masters, CharactersCp932LacksReadBackAsThemselves) {
  CastraServer s;
  StartMasters(s);
  const std::string odd = "¥100 ¥‾〜¬−‖¢£— €";
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "Odd"}, {"Description", odd}})), "Success");
  const Fields item = {{"Key", "k"}, {"Text", odd}};
  kovel::Lines r = AddItem(s, "Odd", item);
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  r = s.CallUtf8(Request("AddMasterItem", {{"MasterName", "Odd"}}, {}, &item));
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  const std::string refs = "&#xA5;100 &#xA5;&#x203E;&#x301C;&#xAC;&#x2212;&#x2016;&#xA2;&#xA3;&#x2014; &#x20AC;";
  const std::string file = ReadFile(MasterFile(s));
  EXPECT_NE(file.find("<Description>" + refs + "</Description>"), std::string::npos) << file;
  EXPECT_NE(file.find("<Text>" + refs + "</Text>"), std::string::npos) << file;
  EXPECT_EQ(file.find('?', file.find("?>") + 2), std::string::npos) << file;
  for (bool reloaded : {false, true}) {
    if (reloaded) ASSERT_EQ(ReplyResult(Call(s, "ReloadMasters", {})), "Success");
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(reloaded ? "reloaded, " : "") + (utf8 ? "UTF-8" : "Shift_JIS"));
      const kovel::Lines req = Request("GetMaster", {{"MasterName", "Odd"}});
      const kovel::Lines got = utf8 ? s.CallUtf8(req) : s.Call(req);
      ASSERT_EQ(ReplyResult(got), "Success") << ErrorText(got);
      EXPECT_EQ(ItemsOf(got), (std::vector<Fields>{item, item}));
      EXPECT_EQ(DocText(got, "Document/Master/Description"), odd);
    }
  }
  // The master's name travels as a text and is refused by the server as a
  // name it cannot hold; an item's element name is refused by the server
  // over UTF-8, and by the client before anything is sent over Shift_JIS.
  const std::string why = "cannot be written in Shift_JIS: U+00A5 has no Shift_JIS form";
  const Fields named = {{"Price¥", "1"}};
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "Shift_JIS");
    const kovel::Lines create = Request("CreateMaster", {{"MasterName", "Odd¥"}});
    kovel::Lines refused = utf8 ? s.CallUtf8(create) : s.Call(create);
    EXPECT_EQ(ReplyResult(refused), "Fail");
    EXPECT_EQ(ErrorText(refused), "invalid master name, master = Odd¥");
    const kovel::Lines add = Request("AddMasterItem", {{"MasterName", "Odd"}}, {}, &named);
    std::string error;
    refused = utf8 ? s.CallUtf8(add, &error) : s.Call(add, &error);
    EXPECT_EQ(ReplyResult(refused), utf8 ? "Fail" : "");
    EXPECT_NE((utf8 ? ErrorText(refused) : error).find(why), std::string::npos) << ErrorText(refused) << error;
  }
  EXPECT_EQ(ReadFile(MasterFile(s)), file);
  EXPECT_EQ(ReplyResult(Call(s, "MasterExist", {{"MasterName", "Odd¥"}})), "Fail");
}

TEST(Masters, ReadersSeeTheOldOrTheNewMasterNeverAMix) {
  CastraServer s;
  StartMasters(s);
  ASSERT_EQ(ReplyResult(Call(s, "CreateMaster", {{"MasterName", "Seq"}})), "Success");
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::mutex m;
  std::map<std::string, size_t> countByStamp;  // every reply of one stamp has one content
  std::vector<std::string> faults;
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; t++) {
    readers.emplace_back([&] {
      while (!stop) {
        kovel::Lines r = Call(s, "GetMaster", {{"MasterName", "Seq"}});
        std::lock_guard<std::mutex> lk(m);
        if (ReplyResult(r) != "Success") {
          faults.push_back("reply: " + ErrorText(r));
          continue;
        }
        std::vector<Fields> items = ItemsOf(r);
        for (size_t i = 0; i < items.size(); i++) {
          if (items[i].size() != 2 || items[i][0].second != std::to_string(i) ||
              items[i][1].second != std::string(200, 'x')) {
            faults.push_back("item " + std::to_string(i) + " is not whole");
          }
        }
        auto [it, fresh] = countByStamp.emplace(ReplyNode(r, "LastUpdate"), items.size());
        if (!fresh && it->second != items.size()) faults.push_back("stamp " + it->first + " with two contents");
        reads++;
      }
    });
  }
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(ReplyResult(AddItem(s, "Seq", {{"N", std::to_string(i)}, {"Pad", std::string(200, 'x')}})),
              "Success");
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GT(reads, 30);
  EXPECT_EQ(ItemsOf(Call(s, "GetMaster", {{"MasterName", "Seq"}})).size(), 30u);
}

// A master file edited by hand into one that does not load is left as it
// is: every writer is refused with the loader's reason, the first refusal
// logged once, until the file is mended and ReloadMasters loads it; the
// hand edit then stays in every later save.
TEST(Masters, AFileThatDoesNotLoadIsNeverWrittenOver) {
  TempDir home;
  fs::create_directories(home.Path() + "/Norvane");
  const std::string file = home.Path() + "/Norvane/masters.xml";
  // The file as the server would have it, with a master "Hand" added by
  // hand (and Extra in it).
  auto withHand = [](const std::string& Extra) {
    return platform::Utf8ToCp932(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
        "<Document xmlns=\"http://www.norvane.jp/kovel\">\r\n"
        "  <LastUpdate>2024/01/02 03:04:05</LastUpdate>\r\n"
        "  <Master>\r\n"
        "    <Kept>\r\n      <Description>kept</Description>\r\n      <List>\r\n"
        "        <Item><Key>1</Key></Item>\r\n      </List>\r\n    </Kept>\r\n"
        "    <Hand" + Extra + ">\r\n      <Description>手で足した</Description>\r\n      <List>\r\n"
        "      </List>\r\n    </Hand" + Extra + ">\r\n"
        "  </Master>\r\n"
        "</Document>\r\n");
  };
  const std::string mended = withHand("");
  const std::string good = mended.substr(0, mended.find("    <Hand")) + "  </Master>\r\n</Document>\r\n";
  WriteFile(file, good);
  CastraServer::Options o;
  o.Home = home.Path();
  CastraServer s(o);
  StartMasters(s);

  std::string badByte = mended;
  for (const char* tag : {"<Hand", "</Hand"}) badByte.insert(badByte.find(tag) + std::strlen(tag), "\xFF");
  const std::string badDeclaration = std::string(mended).replace(mended.find("?>"), 2, " standalone=\"maybe\"?>");
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;  // what the loader says of it
  };
  const Case cases[] = {
      {"a declaration XML does not allow", badDeclaration,
       "XML declaration is malformed at offset " + std::to_string(badDeclaration.find("maybe")) +
           ": expected standalone \"yes\" or \"no\""},
      {"a file cut short", mended.substr(0, mended.size() - 40), "XML document does not parse: "},
      {"a byte that is no Shift_JIS character in a name", badByte,
       "a byte that is no Shift_JIS character (0xFF at offset " + std::to_string(badByte.find('\xFF')) + ")"},
  };
  const Fields item = {{"Key", "2"}};
  const std::string refusal = "the master file does not load, changes are refused until it is mended and "
                              "reloaded (ReloadMasters): ";
  const std::string logged = "CheckFileLoads:*ERROR* the master file does not load; it is left as it is";
  auto loggedLines = [&] {
    std::size_t n = 0;
    for (const std::string& m : s.Log().Messages("XMLMSRCTRL")) n += m.rfind(logged, 0) == 0;
    return n;
  };
  std::size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, good);
    ASSERT_EQ(ReplyResult(Call(s, "ReloadMasters", {})), "Success");
    // A write before the edit: the readers' copies are reloaded at their next use.
    ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");
    WriteFile(file, c.bytes);

    const kovel::Lines writes[] = {
        Request("AddMasterItem", {{"MasterName", "Kept"}}, {}, &item),
        Request("CreateMaster", {{"MasterName", "New"}, {"Description", "d"}}),
        Request("DeleteMaster", {{"MasterName", "Kept"}}),
        Request("DeleteMasterItem", {{"MasterName", "Kept"}, {"IndexNo", "0"}}),
    };
    for (const kovel::Lines& w : writes) {
      kovel::Lines r = s.Call(w);
      SCOPED_TRACE(DocText(w, "Request/Command"));
      EXPECT_EQ(ReplyResult(r), "Fail");
      EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
      EXPECT_EQ(ErrorText(r).rfind(refusal, 0), 0u) << ErrorText(r);
      EXPECT_NE(ErrorText(r).find(c.reason), std::string::npos) << ErrorText(r);
      EXPECT_EQ(ReadFile(file), c.bytes);
    }
    // The readers give the same reason.
    kovel::Lines read = Call(s, "GetMaster", {{"MasterName", "Kept"}});
    EXPECT_EQ(ReplyResult(read), "Fail");
    EXPECT_NE(ErrorText(read).find(c.reason), std::string::npos) << ErrorText(read);
    kovel::Lines reload = Call(s, "ReloadMasters", {});
    EXPECT_EQ(ReplyResult(reload), "Fail");
    EXPECT_NE(ErrorText(reload).find(c.reason), std::string::npos) << ErrorText(reload);
    // Four refusals, one line.
    ASSERT_TRUE(s.Log().WaitFor(logged));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(loggedLines(), ++lines);
    EXPECT_EQ(ReadFile(file), c.bytes);

    // Mended but not yet reloaded: still refused.
    WriteFile(file, mended);
    EXPECT_EQ(ErrorText(AddItem(s, "Kept", item)).rfind(refusal, 0), 0u);
    EXPECT_EQ(ReadFile(file), mended);
    ASSERT_EQ(ReplyResult(Call(s, "ReloadMasters", {})), "Success");
    ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");
    EXPECT_EQ(ReplyResult(Call(s, "MasterExist", {{"MasterName", "Hand"}})), "Success");
    kovel::Lines hand = Call(s, "GetMaster", {{"MasterName", "Hand"}});
    EXPECT_EQ(DocText(hand, "Document/Master/Description"), "手で足した");
    EXPECT_NE(ReadFile(file).find(platform::Utf8ToCp932("<Description>手で足した</Description>")), std::string::npos);
  }
}

// A master file edited by hand into one that loads, while the server
// runs, is not written over by the next change: every writer is refused
// with a reason that names ReloadMasters, the refusals logged once, and
// the file stays byte for byte -- until ReloadMasters takes it in, after
// which the hand-made master stays in every save. A file only touched, or
// put back as it was, is no change.
TEST(Masters, AMasterAddedByHandIsNeverDroppedWithoutAWord) {
  TempDir home;
  fs::create_directories(home.Path() + "/Norvane");
  const std::string file = home.Path() + "/Norvane/masters.xml";
  WriteFile(file, platform::Utf8ToCp932("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                                        "<Document xmlns=\"http://www.norvane.jp/kovel\">\r\n"
                                        "  <LastUpdate>2024/01/02 03:04:05</LastUpdate>\r\n"
                                        "  <Master>\r\n"
                                        "    <Kept>\r\n      <Description>kept</Description>\r\n      <List>\r\n"
                                        "      </List>\r\n    </Kept>\r\n"
                                        "  </Master>\r\n"
                                        "</Document>\r\n"));
  CastraServer::Options o;
  o.Home = home.Path();
  CastraServer s(o);
  StartMasters(s);
  const Fields item = {{"Key", "1"}};
  ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");
  const std::string saved = ReadFile(file);

  // Touched, and written again as it was: no change.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");
  const std::string again = ReadFile(file);
  WriteFile(file, again);
  ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");

  // A master added by hand, as a person edits the file in place.
  std::string edited = ReadFile(file);
  edited.insert(edited.find("  </Master>"),
                platform::Utf8ToCp932("    <Hand>\r\n      <Description>手で足した</Description>\r\n      <List>\r\n"
                                      "        <Item><Key>h</Key></Item>\r\n      </List>\r\n    </Hand>\r\n"));
  WriteFile(file, edited);
  const kovel::Lines writes[] = {
      Request("AddMasterItem", {{"MasterName", "Kept"}}, {}, &item),
      Request("CreateMaster", {{"MasterName", "New"}, {"Description", "d"}}),
      Request("DeleteMaster", {{"MasterName", "Kept"}}),
      Request("DeleteMasterItem", {{"MasterName", "Kept"}, {"IndexNo", "0"}}),
  };
  const std::string refusal =
      "the master file was changed on disk since it was loaded, changes are refused until it is reloaded "
      "(ReloadMasters), so that nothing written there is lost";
  for (const kovel::Lines& w : writes) {
    SCOPED_TRACE(DocText(w, "Request/Command"));
    kovel::Lines r = s.Call(w);
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
    EXPECT_EQ(ErrorText(r), refusal);
    EXPECT_EQ(ReadFile(file), edited);
  }
  // Five refusals (the last with a stale stamp, refused for the file
  // first), one line.
  EXPECT_EQ(ErrorText(Call(s, "AddMasterItem", {{"MasterName", "Kept"}, {"LastUpdate", "2000/01/01 00:00:00"}})),
            refusal);
  const std::string logged =
      "CheckFileLoads:*ERROR* the master file was changed on disk; it is left as it is and changes are refused until "
      "ReloadMasters takes it in. file = " + file;
  ASSERT_TRUE(s.Log().WaitForLine("XMLMSRCTRL", logged));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.Log().Count("XMLMSRCTRL", logged), 1u);

  ASSERT_EQ(ReplyResult(Call(s, "ReloadMasters", {})), "Success");
  ASSERT_EQ(ReplyResult(AddItem(s, "Hand", {{"Key", "i"}})), "Success");
  ASSERT_EQ(ReplyResult(AddItem(s, "Kept", item)), "Success");
  EXPECT_EQ(ItemsOf(Call(s, "GetMaster", {{"MasterName", "Hand"}})),
            (std::vector<Fields>{{{"Key", "h"}}, {{"Key", "i"}}}));
  EXPECT_NE(ReadFile(file).find(platform::Utf8ToCp932("<Description>手で足した</Description>")), std::string::npos);
  EXPECT_NE(saved, ReadFile(file));
}
