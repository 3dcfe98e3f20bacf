// Listing a DOM subtree back into lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

using namespace kovel;

// The document is handed back by move or elision, since pugixml documents cannot be copied. Nodes
// are only handles into it, so a caller keeps the result in a named variable while using them.
pugi::xml_document Parse(const Lines& lines) {
  pugi::xml_document doc;
  LoadLines(doc, lines);
  return doc;
}

TEST(XMLTreeList, FreshReplyResultListsAsSelfClosingTag) {
  Lines reply, out;
  BuildReplySkel("1", reply);
  auto doc = Parse(reply);
  XMLTreeList(FindPath(doc, "Reply/Result"), out);
  EXPECT_EQ(out, Lines{"<Result/>"});

  // The listing appends to its output, so lines from the previous call would otherwise stay in
  // front.
  out.clear();
  XMLTreeList(FindPath(doc, "Reply"), out);
  EXPECT_EQ(out, (Lines{"<Reply>", "<ReqMsgID>1</ReqMsgID>", "<Result/>", "<ErrorText/>",
                        "<ErrorCode/>", "</Reply>"}));
}

TEST(XMLTreeList, VariantsDifferInAttributesAndEscaping) {
  auto doc = Parse({"<Document>",
                    "  <Item kind=\"a&amp;b\" n=\"1\">",
                    "    <Name>x &lt; y [1]</Name>",
                    "    <Empty></Empty>",
                    "  </Item>",
                    "</Document>"});
  // The path starts below the root element, which is why Document is not part of it.
  pugi::xml_node item = FindPath(doc, "Item");

  struct Case {
    const char* what;
    std::function<void(const pugi::xml_node&, Lines&)> list;
    Lines expected;
  };
  // The encoding variants write a character of the text as @#, its decimal code and a semicolon,
  // so [ (code 91) becomes @#91;. Attribute values keep ordinary XML entities.
  const Case cases[] = {
      {"XMLTreeList", XMLTreeList,
       {"<Item kind=\"a&amp;b\" n=\"1\">", "<Name>x &lt; y [1]</Name>", "<Empty/>", "</Item>"}},
      {"XMLTreeListEncode", XMLTreeListEncode,
       {"<Item kind=\"a&amp;b\" n=\"1\">", "<Name>x @#60; y @#91;1@#93;</Name>", "<Empty/>", "</Item>"}},
      {"XMLTreeListEncodeNoAttr", XMLTreeListEncodeNoAttr,
       {"<Item>", "<Name>x @#60; y @#91;1@#93;</Name>", "<Empty/>", "</Item>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The line already present must survive, which proves that each variant appends and does not
    // overwrite.
    Lines out{"kept"};
    c.list(item, out);
    Lines expected{"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected);
  }
}

// A listed subtree is pasted into documents as lines: whatever its texts
// and values hold, the lines parse back to the same subtree.
TEST(XMLTreeList, ListedLinesParseBackToTheSameSubtree) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<A q=\"&quot;x&quot; &amp; &lt;y&gt;\"><B>a &amp; b &lt;c&gt;</B><C>plain</C></A>"));
  for (auto list : {XMLTreeList, XMLTreeListEncode}) {
    // The wrapper gives the pasted lines a single root, so A is looked up one level below it.
    Lines out{"<Message>"};
    list(doc.document_element(), out);
    out.push_back("</Message>");
    pugi::xml_document back;
    ASSERT_NO_THROW(LoadLines(back, out));
    // B is not compared in this loop: the encoded form spells < as @#60;, which an XML parser
    // leaves as plain characters.
    EXPECT_STREQ(back.document_element().child("A").attribute("q").value(), "\"x\" & <y>");
    EXPECT_STREQ(back.document_element().child("A").child("C").text().get(), "plain");
  }
  Lines out;
  XMLTreeList(doc.document_element().child("B"), out);
  EXPECT_EQ(out, Lines{"<B>a &amp; b &lt;c&gt;</B>"});
}

TEST(XMLTreeList, SkipsNodesThatAreNotElements) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<A>lead<!--note--><B>1</B><![CDATA[raw]]><C><!--only--></C>tail</A>",
                              pugi::parse_default | pugi::parse_comments));
  Lines out;
  XMLTreeList(doc.document_element(), out);
  // Beside child elements, loose text and CDATA are dropped. C holds just a comment, so it has no
  // text but is not empty either, and gets a separate opening and closing line instead of <C/>.
  EXPECT_EQ(out, (Lines{"<A>", "<B>1</B>", "<C>", "</C>", "</A>"}));

  // CDATA alone counts as the element's text.
  ASSERT_TRUE(doc.load_string("<A><![CDATA[a<b]]></A>"));
  out.clear();
  XMLTreeListEncode(doc.document_element(), out);
  EXPECT_EQ(out, Lines{"<A>a@#60;b</A>"});

  // A node that is not an element adds nothing.
  out.clear();
  // Three kinds of non-element are tried: the document node, the CDATA section inside A, and a
  // null node.
  XMLTreeList(doc, out);
  XMLTreeList(doc.document_element().first_child(), out);
  XMLTreeList(pugi::xml_node(), out);
  EXPECT_TRUE(out.empty());
}

TEST(GetAttrList, ListsAttributesInDomOrderEscaped) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<A z=\"1\" a=\"&lt;&quot;&amp;\" e=\"\"/>"));
  // Each attribute brings its own leading space, so the result can follow a tag name directly, and
  // an element without attributes yields an empty string.
  EXPECT_EQ(GetAttrList(doc.document_element()), " z=\"1\" a=\"&lt;&quot;&amp;\" e=\"\"");
  ASSERT_TRUE(doc.load_string("<A/>"));
  EXPECT_EQ(GetAttrList(doc.document_element()), "");
}

}  // namespace
