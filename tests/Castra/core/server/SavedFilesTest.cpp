// Every file the server saves loads again as what it saved: the
// configuration file at a start, the master file at a change, a
// configuration store at a write, each first edited by hand with what an
// editor may leave in it (comments, instructions, CDATA, line ends, kanji,
// references to characters Shift_JIS lacks).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kovel/DomTree.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

// A hand edit: an element Odd with attributes, texts, a CDATA section, a
// comment and an instruction, in Shift_JIS, characters it lacks as
// references.
const std::string kOdd = platform::Utf8ToCp932(
    "<Odd a=\"&#x1F600;&quot;値\" b=\"x&#10;y\"><!-- 手書き --><?pi 計器 on?>一&#x1F600;<![CDATA[<生> & ]]>\r\n"
    "二<In>&#13;</In><Blank>   </Blank></Odd>");

// Bytes with Text inserted before the first Before.
std::string Inserted(std::string Bytes, const std::string& Before, const std::string& Text) {
  const std::size_t at = Bytes.find(Before);
  EXPECT_NE(at, std::string::npos) << Before;
  return at == std::string::npos ? Bytes : Bytes.insert(at, Text);
}

// The nodes of the element at Path in a file's bytes.
std::string TreeAt(const std::string& Bytes, const std::string& Path) {
  pugi::xml_document doc;
  kovel::LoadBytesWithDoctype(doc, Bytes);
  pugi::xml_node n = kovel::FindPath(doc, Path);
  if (!n) return "";
  std::string tree = n.name();
  for (pugi::xml_attribute a : n.attributes()) tree += std::string(" ") + a.name() + "=[" + a.value() + "]";
  return tree + "\n" + kovel_test::Tree(n);
}

}  // namespace

TEST(SavedFiles, EveryFileTheServerSavesLoadsAgainAsWhatItSaved) {
  TempDir home;
  CastraServer::Options o;
  o.Home = home.Path();
  o.Port = ServerTcpPort();
  {
    CastraServer first(o);
    first.Start();
    ASSERT_TRUE(first.WaitModule("MASTERS", "ONLINE"));
    ASSERT_EQ(first.Stop(), 0);
  }
  const fs::path folder = home.Path() + "/Norvane";
  const fs::path store = folder / "Config";

  kovel::Lines addItem;
  kovel::BuildCmdSkel("MASTERS", "AddMasterItem", addItem, false);
  kovel::AddRequestNode("MasterName", "Hand", addItem);
  kovel::AppendXMLList({"  <Document>", "    <Item a=\"&#x1F600;\"><Key>追加&#x1F600;</Key></Item>", "  </Document>"},
                       addItem);
  // Sent in UTF-8, which carries every character.
  addItem[0] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  kovel::Lines writeConfig;
  kovel::BuildCmdSkel("CONFIG", "WriteConfig", writeConfig, false);
  kovel::AddRequestNode("ConfigIndex", "hand", writeConfig);
  kovel::AppendXMLList({"  <Document>", "    <Viewer><Title>画面&#x1F600;</Title></Viewer>", "  </Document>"},
                       writeConfig);
  writeConfig[0] = addItem[0];

  struct Case {
    const char* what;
    fs::path file;
    std::function<std::string(const std::string&)> edit;  // the hand edit of the file's bytes
    std::string handPath;                                 // where the hand edit stands
    kovel::Lines request;                                 // what makes the server save it (none: the start)
    std::string savedPath;                                // what the save added, and its text
    std::string savedText;
  };
  const Case cases[] = {
      {"the configuration file", folder / "NVAppService.xml",
       [](const std::string& b) { return Inserted(b, "</ServiceMain>", kOdd + "\r\n"); }, "ServiceMain/Odd", {}, "", ""},
      {"the master file", folder / "masters.xml",
       [](const std::string& b) {
         return Inserted(b, "</Master>", "<Hand><Description>d</Description><List>" + kOdd + "</List></Hand>\r\n");
       },
       "Master/Hand/List/Odd", addItem, "Master/Hand/List/Item/Key", "追加\xF0\x9F\x98\x80"},
      {"a configuration store", store / "hand.xml",
       [](const std::string&) {
         return platform::Utf8ToCp932("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<!DOCTYPE Document>\r\n"
                                      "<Document>\r\n  <Config>\r\n") +
                kOdd + "\r\n  </Config>\r\n</Document>\r\n";
       },
       "Config/Odd", writeConfig, "Config/Viewer/Title", "画面\xF0\x9F\x98\x80"},
  };
  std::vector<std::string> handTrees;
  for (const Case& c : cases) {
    const std::string bytes = c.edit(fs::exists(c.file) ? ReadFileBytes(c.file) : "");
    WriteFileBytes(c.file, bytes);
    handTrees.push_back(TreeAt(bytes, c.handPath));
    ASSERT_NE(handTrees.back(), "") << c.what;
  }

  o.WriteConfig = false;
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("MASTERS", "ONLINE"));
  ASSERT_TRUE(s.WaitModule("CONFIG", "ONLINE"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (!c.request.empty()) {
      kovel::Lines r = s.Call(c.request);
      ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    }
    const std::string saved = ReadFileBytes(c.file);
    pugi::xml_document doc;
    kovel::LoadBytesWithDoctype(doc, saved);
    // Loaded again, it is what was saved: the same bytes at the next save.
    EXPECT_EQ(kovel::SaveFileBytes(doc), saved);
    EXPECT_EQ(TreeAt(saved, c.handPath), handTrees[i]);
    if (!c.savedPath.empty()) EXPECT_EQ(kovel::GetPathText(doc, c.savedPath), c.savedText);
  }
  EXPECT_EQ(s.Stop(), 0);
}
