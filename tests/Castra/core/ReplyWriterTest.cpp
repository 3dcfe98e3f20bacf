#include "Castra/core/ReplyWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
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
      EXPECT_FALSE(reply.Doc().document_element().child("List").first_child());
    }
  }
}

// A reply keeps its envelope as texts until something reads the tree;
// whatever reads it first, and whenever, the blocks and single results
// stand where they were made, and a block made before goes on in its
// place.
TEST(ReplyWriterTest, BlocksStandWhereTheyWereMadeWhateverReadsTheReplyFirst) {
  pugi::xml_document doc;
  {
    TReplyWriter reply(doc);
    EXPECT_TRUE(reply.Empty());
    reply.Start("42");
    EXPECT_FALSE(reply.Empty());
    EXPECT_FALSE(kovel::FindPath(doc, "Header"));  // not made yet
    reply.Success();
    castra::TXmlElement first = reply.Block("First");
    first.Add("A", "1");
    reply.ReplyBlock("InReply").Add("B", "2");
    reply.Node("PassString", "p");
    EXPECT_EQ(reply.NodeText("PassString"), "p");  // the tree is made here
    first.Add("C", "3");
    reply.Block("Second").Attr("k", "v").Add("D", "4");
    EXPECT_EQ(reply.Status(), "Success");
  }  // the end of the writer makes the rest
  const pugi::xml_node message = doc.document_element();
  std::string order;
  for (pugi::xml_node n = message.first_child(); n; n = n.next_sibling()) order += std::string(n.name()) + " ";
  EXPECT_EQ(order, "Header Reply First Second ");
  std::string reply;
  for (pugi::xml_node n = message.child("Reply").first_child(); n; n = n.next_sibling())
    reply += std::string(n.name()) + " ";
  EXPECT_EQ(reply, "ReqMsgID Result ErrorText ErrorCode InReply PassString ");
  EXPECT_EQ(std::string(message.child("First").child_value("C")), "3");
  EXPECT_EQ(std::string(message.child("Second").attribute("k").value()), "v");
  EXPECT_EQ(kovel::GetPathText(doc, "Reply/ReqMsgID"), "42");
}

// The reply's bytes written without its tree are the bytes of its tree,
// for every way a handler ends: success with blocks, a failure with a
// text to escape, a start again that drops what came before, a reply
// taken whole from elsewhere, and no reply at all.
TEST(ReplyWriterTest, TheBytesWrittenWithoutTheTreeAreTheTreesBytes) {
  struct Case {
    const char* what;
    std::function<void(TReplyWriter&)> steps;
  };
  const Case cases[] = {
      {"success with blocks",
       [](TReplyWriter& r) {
         r.Success();
         castra::TXmlElement info = r.Block("Document").Add("ServerInfo");
         info.Add("ServerName", "サーバー & <1>");
         info.Add("TotalCommandsExecuted", std::int64_t{12});
         r.Block("Document").Add("Modules").Add("BASIC", "ONLINE").Attr("autobackup", "no");
       }},
      {"failure", [](TReplyWriter& r) { r.Fail("bad <value>\tat line 1\r\nand 50%", "ERR01001"); }},
      {"no result", [](TReplyWriter&) {}},
      {"started again", [](TReplyWriter& r) {
         r.Block("Dropped").Add("X", "1");
         r.Success();
         r.Start("7");
         r.Fail("again");
       }},
      {"characters CP932 lacks, as references", [](TReplyWriter& r) {
         r.Success();
         r.Node("Value", "¥100 €");
         r.Block("List").Add("Item", "〜😀").Attr("note", "‾");
       }},
      {"a text the plain writer leaves", [](TReplyWriter& r) {
         r.Success();
         r.Block("List").Add("Blank", "  ");
       }},
      {"a node and a block", [](TReplyWriter& r) {
         r.Success();
         r.Node("Count", std::int64_t{3});
         r.Block("List").Add("Item", "a");
       }},
      {"nodes set again, over a block of their name", [](TReplyWriter& r) {
         r.ReplyBlock("Count").Add("Old", "x");
         r.Node("Value", "1");
         r.Node("Count", "2");
         r.Node("Value", "a & b");
         r.Success();
       }},
      {"a node of the envelope's", [](TReplyWriter& r) {
         r.Node("Extra", "e");
         r.Node("Result", "Odd");
         r.Node("ErrorText", "set as a node");
       }},
      {"taken from elsewhere", [](TReplyWriter& r) {
         r.Assign(kovel::Lines{"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "<Message>", "  <Reply>",
                               "    <Result>Success</Result>", "  </Reply>", "</Message>"});
       }},
      {"cleared", [](TReplyWriter& r) {
         r.Success();
         r.Clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document doc;
    TReplyWriter reply(doc);
    reply.Start("12345");
    c.steps(reply);
    const bool empty = reply.Empty();
    const std::string bytes = reply.TakeBytes();
    EXPECT_EQ(bytes.empty(), empty);
    // Taken: the writer holds no reply afterwards.
    EXPECT_TRUE(reply.Empty());
    EXPECT_TRUE(reply.Lines().empty());
    if (empty) continue;
    // The same reply made in its tree: its header's id and second are the
    // only texts that differ from one reply to the next.
    pugi::xml_document other;
    TReplyWriter made(other);
    made.Start("12345");
    (void)made.Doc();  // the tree made first: every step works on it
    c.steps(made);
    pugi::xml_document& tree = made.Doc();
    pugi::xml_document sent;
    kovel::LoadBytes(sent, bytes);
    for (const char* path : {"Header/MsgID", "Header/Date", "Header/Time"}) {
      if (kovel::FindPath(tree, path)) kovel::SetPathText(tree, path, kovel::GetPathText(sent, path));
    }
    EXPECT_EQ(bytes, kovel::SaveBytes(tree));
  }
}

// A reply that cannot be written as itself (a name CP932 lacks in a
// Shift_JIS reply) is not sent: its request is answered Fail with the
// reason; in a UTF-8 reply the same name goes as it is.
TEST(ReplyWriterTest, AReplyThatCannotBeWrittenAsItselfIsAFailure) {
  pugi::xml_document doc;
  TReplyWriter reply(doc);
  reply.Start("12345");
  reply.Success();
  reply.Block("Document").Add("Price€", "1");
  pugi::xml_document sent;
  kovel::LoadBytes(sent, reply.TakeBytes());
  EXPECT_EQ(kovel::GetPathText(sent, "Reply/ReqMsgID"), "12345");
  EXPECT_EQ(kovel::GetPathText(sent, "Reply/Result"), "Fail");
  EXPECT_EQ(kovel::XmtReplaceXMLText(kovel::GetPathText(sent, "Reply/ErrorText"), false),
            "the reply cannot be sent: the element name Price€ cannot be written in Shift_JIS: U+20AC has no "
            "Shift_JIS form");
  EXPECT_EQ(kovel::GetPathText(sent, "Reply/ErrorCode"), "ERR01001");
  EXPECT_FALSE(kovel::FindPath(sent, "Document"));

  reply.Start("12345");
  reply.Success();
  reply.Block("Document").Add("Price€", "1");
  kovel::SetDocumentEncoding(reply.Doc(), "utf-8");
  kovel::LoadBytes(sent, reply.TakeBytes());
  EXPECT_EQ(kovel::GetPathText(sent, "Document/Price€"), "1");
}

// A block kept across the end of its reply (a start again, a clear, a
// reply taken whole from elsewhere, the reply taken away as its bytes)
// would write into nodes that are gone, or that the next reply's blocks
// hold by then: every use of it raises std::logic_error, and the reply
// that follows keeps only its own blocks.
TEST(ReplyWriterTest, ABlockKeptAcrossTheEndOfItsReplyFailsLoudly) {
  struct Drop {
    const char* what;
    std::function<void(TReplyWriter&)> drop;
  };
  const Drop drops[] = {
      {"started again", [](TReplyWriter& r) { r.Start("2"); }},
      {"cleared", [](TReplyWriter& r) { r.Clear(); }},
      {"taken from elsewhere",
       [](TReplyWriter& r) { r.Assign(kovel::Lines{"<Message>", "  <Reply></Reply>", "</Message>"}); }},
      {"taken as its bytes", [](TReplyWriter& r) { r.TakeBytes(); }},
  };
  using TUse = std::function<void(castra::TXmlElement)>;
  const TUse uses[] = {
      [](castra::TXmlElement e) { e.Add("Intruder"); },
      [](castra::TXmlElement e) { e.Add("Intruder", "x"); },
      [](castra::TXmlElement e) { e.AddEscaped("Intruder", "x"); },
      [](castra::TXmlElement e) { e.SetText("intruder"); },
      [](castra::TXmlElement e) { e.Attr("intruder", "x"); },
      [](castra::TXmlElement e) { e.Copy(pugi::xml_node()); },
      [](castra::TXmlElement e) { (void)e.Node(); },
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.what);
    pugi::xml_document doc;
    TReplyWriter reply(doc);
    reply.Start("1");
    reply.Success();
    castra::TXmlElement kept = reply.Block("Kept");
    const castra::TXmlElement keptChild = kept.Add("Child", "c");
    const castra::TXmlElement keptInReply = reply.ReplyBlock("InReply");
    d.drop(reply);
    // The next reply's blocks, where the dropped ones stood.
    reply.Start("3");
    reply.Success();
    reply.Block("Fresh").Add("Child", "f");
    reply.ReplyBlock("FreshInReply");
    for (const castra::TXmlElement& e : {kept, keptChild, keptInReply}) {
      for (const TUse& use : uses) EXPECT_THROW(use(e), std::logic_error);
    }
    const kovel::Lines lines = reply.Lines();
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    EXPECT_EQ(text.find("ntruder"), std::string::npos) << text;
    EXPECT_EQ(kovel::GetPathText(reply.Doc(), "Fresh/Child"), "f");
    // The blocks of the reply that stands are the writer's to use.
    reply.Block("Last").Add("Z", "z");
    EXPECT_EQ(kovel::GetPathText(reply.Doc(), "Last/Z"), "z");
  }
}

// The library's allocations fail while this lives: the tree runs out of
// memory.
class TOutOfMemory {
 public:
  TOutOfMemory() : FAllocate(pugi::get_memory_allocation_function()) {
    pugi::set_memory_management_functions([](std::size_t) -> void* { return nullptr; },
                                          pugi::get_memory_deallocation_function());
  }
  ~TOutOfMemory() { pugi::set_memory_management_functions(FAllocate, pugi::get_memory_deallocation_function()); }

 private:
  pugi::allocation_function FAllocate;
};

// A reply whose envelope or blocks cannot be made for want of memory is
// not marked made: read again once memory is back, it is made whole. A
// writer that ends while memory is out leaves no reply, never blocks
// without their envelope.
TEST(ReplyWriterTest, AReplyThatCouldNotBeMadeIsMadeLaterOrNotAtAll) {
  pugi::xml_document doc;
  {
    TReplyWriter reply(doc);
    reply.Start("42");
    reply.Success();
    reply.Block("List").Add("Item", "a");
    {
      TOutOfMemory out;
      EXPECT_ANY_THROW(reply.Doc());
    }
    EXPECT_FALSE(reply.Empty());
    const pugi::xml_document& made = reply.Doc();
    std::string order;
    for (pugi::xml_node n = made.document_element().first_child(); n; n = n.next_sibling())
      order += std::string(n.name()) + " ";
    EXPECT_EQ(order, "Header Reply List ");
    EXPECT_NE(kovel::GetPathText(made, "Header/MsgID"), "");
    EXPECT_EQ(kovel::GetPathText(made, "Reply/ReqMsgID"), "42");
    EXPECT_EQ(kovel::GetPathText(made, "Reply/Result"), "Success");
    EXPECT_EQ(kovel::GetPathText(made, "List/Item"), "a");
  }

  // Blocks made after the envelope, too large for the room the tree has
  // left: the draft goes into the tree whole once memory is back, or not
  // at all.
  pugi::xml_document late;
  {
    TReplyWriter reply(late);
    reply.Start("43");
    reply.Success();
    (void)reply.Doc();
    reply.Block("Big").Add("Text", std::string(100000, 'x'));
    reply.Block("After").Add("Item", "b");
    {
      TOutOfMemory out;
      EXPECT_ANY_THROW(reply.Doc());
      EXPECT_FALSE(late.document_element().child("Big"));
      EXPECT_FALSE(late.document_element().child("After"));
    }
    EXPECT_EQ(kovel::GetPathText(reply.Doc(), "Big/Text").size(), 100000u);
    EXPECT_EQ(kovel::GetPathText(reply.Doc(), "After/Item"), "b");
  }

  pugi::xml_document ended;
  {
    std::optional<TOutOfMemory> out;
    TReplyWriter reply(ended);
    reply.Start("42");
    reply.Block("List").Add("Item", "a");
    out.emplace();
  }
  EXPECT_FALSE(ended.document_element());
}

}  // namespace
