#include "Castra/core/ReplyWriter.h"

#include <gtest/gtest.h>

#include <string>

#include <pugixml.hpp>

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

}  // namespace
