#include "Castra/core/ReplyWriter.h"

#include <gtest/gtest.h>

#include <string>

#include <pugixml.hpp>

#include "kovel/XmlLines.h"

namespace {

using castra::TReplyWriter;

// The line of the serialised reply that holds Element, trimmed.
std::string WireLine(const TReplyWriter& Reply, const std::string& Element) {
  for (std::string line : Reply.Lines()) {
    if (line.find("<" + Element + ">") == std::string::npos) continue;
    line.erase(0, line.find_first_not_of(' '));
    return line;
  }
  return "";
}

// The escaped writers put the protocol's escaping under the markup's; the
// plain ones only the markup's. Both layers have to be on the wire.
TEST(ReplyWriterTest, EscapedWritersAddTheProtocolEscapingUnderTheMarkup) {
  pugi::xml_document doc;
  TReplyWriter reply(doc);
  reply.Start("42");
  reply.Success();
  const std::string value = "a&b<c*[d]%\te";
  reply.Node("Plain", value);
  reply.NodeEscaped("Twice", value);
  castra::TXmlElement records = reply.Block("List").Add("Records");
  records.Add("Item", value);
  records.AddEscaped("ItemTwice", value);

  EXPECT_EQ(WireLine(reply, "Plain"), "<Plain>a&amp;b&lt;c*[d]%\te</Plain>");
  EXPECT_EQ(WireLine(reply, "Twice"), "<Twice>a@#38;b@#60;c@#42;@#91;d@#93;@#37;@#09;e</Twice>");
  EXPECT_EQ(WireLine(reply, "Item"), "<Item>a&amp;b&lt;c*[d]%\te</Item>");
  EXPECT_EQ(WireLine(reply, "ItemTwice"), "<ItemTwice>a@#38;b@#60;c@#42;@#91;d@#93;@#37;@#09;e</ItemTwice>");
  // In the tree the escaped value is the text a peer unescapes once more.
  EXPECT_EQ(reply.NodeText("Twice"), "a@#38;b@#60;c@#42;@#91;d@#93;@#37;@#09;e");
}

// A reply's element names follow XML's rule for a name: a letter, "_", ":"
// or a multi-byte character first, then also digits, "-" and "."; any
// other name is refused before it reaches the tree.
TEST(ReplyWriterTest, ElementNamesFollowXmlsRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},         {"Z", true},          {"_x", true},        {":x", true},
      {"Module-1.2", true}, {"日本語", true},      {"a\x80", true},     {"StartupModuleTimeStamp", true},
      {std::string(80, 'n'), true},
      {"", false},         {"1a", false},        {"-a", false},       {".a", false},
      {"a b", false},      {"a<", false},        {"a/b", false},      {"a=b", false},
      {"a\tb", false},     {"a>", false},        {"a&b", false},      {std::string("a\0b", 3), false},
      {"ab\x7f", false},   {"a@b", false},       {std::string(80, 'n') + "!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(kovel::IsXmlElementName(c.name), c.valid);
    pugi::xml_document doc;
    TReplyWriter reply(doc);
    reply.Start("1");
    castra::TXmlElement block = reply.Block("List");
    if (c.valid) {
      EXPECT_EQ(std::string(block.Add(c.name, "v").Node().name()), c.name);
    } else {
      EXPECT_THROW(block.Add(c.name, "v"), kovel::EXMLDocError);
      EXPECT_FALSE(doc.document_element().child("List").first_child());
    }
  }
}

}  // namespace
