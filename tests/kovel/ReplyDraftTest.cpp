// Elements kept apart from their tree (TXmlDraft) and replies written from
// their template's cut text and a draft without a tree (WriteReplyBytes):
// both must give what the tree made node by node gives, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "DomTree.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlDraft.h"
#include "kovel/XmlElement.h"
#include "kovel/XmlLines.h"

namespace {

using kovel::TXmlDraft;
using kovel::TXmlElement;
using kovel_test::Tree;

constexpr auto kRoot = TXmlDraft::TPlace::Root;
constexpr auto kReply = TXmlDraft::TPlace::Reply;

// The generation of the handles these tests make; no test drops a draft
// under a handle it still uses, but the one that does.
std::uint64_t gGeneration = 0;

TXmlElement Top(TXmlDraft& Draft, TXmlDraft::TPlace Place, const char* Name) {
  return TXmlElement(Draft, Draft.Top(Place, Name), gGeneration);
}

// Builds blocks under a parent.
using TBuild = std::function<void(TXmlElement)>;

struct TBlockCase {
  const char* what;
  TBuild build;
  bool plain;  // the cut writer writes it; else the reply is made first
  bool inTree = false;  // the steps put the draft into the tree (a copy)
};

// Blocks of every kind a handler writes, and of the kinds the plain writer
// leaves to the general way.
const TBlockCase kBlocks[] = {
    {"nothing", [](TXmlElement) {}, true},
    {"texts", [](TXmlElement b) {
       b.Add("A", "plain");
       b.Add("B", "a&b<c>d\"e'f");
       b.Add("C", "日本語テキスト");
       b.Add("D", std::int64_t{-42});
       b.Add("E");
       b.Add("F", "");
       b.AddEscaped("G", "x*y&z");
     }, true},
    {"nested with attributes", [](TXmlElement b) {
       TXmlElement list = b.Add("List").Attr("count", "2").Attr("kind", "a\"b<c&d");
       for (int i = 0; i < 2; ++i) {
         TXmlElement item = list.Add("Item");
         item.Add("UID", std::to_string(i)).Attr("t", "\t\n\r");
         item.Add("Deep").Add("Deeper").Add("Deepest", "x");
       }
       list.Attr("count", "3");  // set again: one attribute
     }, true},
    {"text set over children", [](TXmlElement b) {
       TXmlElement e = b.Add("E", "first");
       e.Add("Child", "dropped");
       e.SetText("second");
       e.Add("After", "kept");
       b.Add("Cleared", "x").SetText("");
     }, true},
    {"copy of a node", [](TXmlElement b) {
       pugi::xml_document src;
       src.append_child("Src").append_child("In").text().set("copied");
       b.Add("Before", "1");
       b.Copy(src.document_element());
       b.Add("After", "2");
     }, true, true},
    {"text of blanks", [](TXmlElement b) { b.Add("Blank", "   "); }, false},
    {"line end in a text", [](TXmlElement b) { b.Add("Lines", "a\r\nb"); }, false},
    {"text cut by a zero", [](TXmlElement b) {
       b.Add("Zero", std::string("ab\0cd", 5));
       b.Add("Lead", std::string("\0x", 2));
       b.Add("V").Attr("z", std::string("q\0r", 3));
     }, false},
    {"character XML forbids", [](TXmlElement b) { b.Add("Bad", "a\x01" "b\xEF\xBF\xBE"); }, false},
    {"a comment copied", [](TXmlElement b) {
       pugi::xml_document src;
       src.append_child("Src").append_child(pugi::node_comment).set_value("note");
       b.Copy(src.document_element());
     }, false, true},
};

// A draft's blocks, settled, are the tree the same steps make node by
// node: names, texts, attributes and order.
TEST(TXmlDraft, SettledBlocksAreTheTreeTheSameStepsMake) {
  for (const TBlockCase& c : kBlocks) {
    SCOPED_TRACE(c.what);
    pugi::xml_document direct;
    TXmlElement root(direct.append_child("Message"));
    c.build(root.Add("Block"));
    c.build(root.Add("Second"));

    pugi::xml_document drafted;
    drafted.append_child("Message");
    TXmlDraft draft(drafted);
    c.build(Top(draft, kRoot, "Block"));
    c.build(Top(draft, kRoot, "Second"));
    draft.Settle();
    EXPECT_FALSE(draft.Pending());
    EXPECT_EQ(Tree(drafted), Tree(direct));
    EXPECT_EQ(kovel::SaveText(drafted), kovel::SaveText(direct));
  }
}

// An element of a draft asked for its node puts the whole draft in the
// tree first; it goes on as that node, and the draft's later elements
// stay in order. A handle kept across the draft's end fails loudly rather
// than writing into the element that took its place.
TEST(TXmlDraft, AnElementAskedForItsNodeSettlesTheDraft) {
  pugi::xml_document doc;
  pugi::xml_node message = doc.append_child("Message");
  message.append_child("Reply").append_child("Result");
  TXmlDraft draft(doc);
  int prepared = 0;
  draft.SetPrepare([](void* n) { ++*static_cast<int*>(n); }, &prepared);

  TXmlElement a = Top(draft, kRoot, "A");
  TXmlElement r = Top(draft, kReply, "R");
  const TXmlElement copyOfA = a;
  a.Add("X", "1");
  EXPECT_FALSE(message.child("A"));
  const pugi::xml_node node = a.Node();
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(node, message.child("A"));
  EXPECT_EQ(std::string(message.child("Reply").last_child().name()), "R");
  a.Add("Y", "2");  // now straight into the tree
  r.Add("Z", "3");
  EXPECT_EQ(std::string(node.last_child().child_value()), "2");
  EXPECT_EQ(std::string(message.child("Reply").child("R").child_value("Z")), "3");
  Top(draft, kRoot, "B").Add("W", "4");
  EXPECT_TRUE(draft.Pending());
  draft.Settle();
  EXPECT_EQ(prepared, 2);
  EXPECT_EQ(std::string(message.last_child().name()), "B");
  // A handle copied before the draft was settled finds its node.
  EXPECT_EQ(copyOfA.Node(), node);

  // Dropped with its draft, an element says so, though the draft's next
  // element has its index.
  draft.Clear();
  ++gGeneration;
  TXmlElement next = Top(draft, kRoot, "Next");
  EXPECT_THROW(a.Add("Q"), std::logic_error);
  EXPECT_THROW(copyOfA.Node(), std::logic_error);
  EXPECT_EQ(kovel::TXmlDraft::PlaceIn(doc, kRoot), message);
  draft.Settle();
  EXPECT_FALSE(message.child("Next").child("Q"));
  EXPECT_TRUE(next.Node());
  EXPECT_THROW(draft.Top(kRoot, "bad name"), kovel::EXMLDocError);
}

// A reply written from the template's cut text is the text of the reply
// made node by node (the header of the given second, the ids, the result and the
// blocks in both places); where the plain writer would not write a text
// or a block, the cut writer does not either, and the reply is made.
TEST(WriteReplyBytes, IsTheTextOfTheReplyMadeNodeByNode) {
  struct TTextCase {
    const char* what;
    std::string reqMsgID;
    bool result;
    std::string status, errorText, errorCode;
    bool plain;  // written from the cut text
  };
  const TTextCase texts[] = {
      {"success", "12345", true, "Success", "", "", true},
      {"no result", "12345", false, "", "", "", true},
      {"failure", "7", true, "Fail", "bad <value>\tat line 1 & 50%", "ERR01001", true},
      {"Japanese error", "7", true, "Fail", "ユーザーが見つかりません", "ERR01001", true},
      {"markup in the id", "a&b<c>d", true, "Success", "", "", true},
      {"empty id", "", true, "Success", "", "", true},
      {"id of blanks", "   ", true, "Success", "", "", false},
      {"id with a line end", "a\r\nb", true, "Success", "", "", false},
      {"id with a control character", "x\x01y", true, "Success", "", "", false},
      {"long id", std::string(5000, '7'), true, "Success", "", "", true},
      {"status of blanks", "1", true, " ", "", "", false},
      {"error text with a line end", "1", true, "Fail", "a\r\nb", "E", true},
  };
  const std::time_t now = kovel::ReplySecond();
  for (const std::time_t second : {now, now - 86400}) {
    for (const TTextCase& t : texts) {
      for (const TBlockCase& b : kBlocks) {
        SCOPED_TRACE(std::string(t.what) + " / " + b.what + (second == now ? "" : " / a second gone by"));
        const std::string msgID = kovel::XmtNewMessageIDStr();
        const std::string_view result[3] = {t.status, t.errorText, t.errorCode};
        const kovel::TReplyTexts replyTexts{msgID, t.reqMsgID, second, t.result ? result : nullptr};

        // A copy is made in the tree, which the reply writer then makes
        // first and writes as a tree.
        if (b.inTree) continue;
        pugi::xml_document made;
        TXmlDraft draft(made);
        b.build(Top(draft, kReply, "ReplyBlock"));
        b.build(Top(draft, kRoot, "Document"));
        Top(draft, kReply, "Later").Add("X", "y");

        std::string cut;
        const bool written = kovel::WriteReplyBytes(cut, replyTexts, draft);
        kovel::MakeReply(made, replyTexts);
        draft.Settle();
        const std::string expected = kovel::SaveBytes(made);
        if (written) {
          EXPECT_EQ(cut, expected);
        }
        EXPECT_EQ(written, t.plain && b.plain);
      }
    }
  }
}

// The header carries the second the reply was started in, made now or
// later.
TEST(WriteReplyBytes, TheHeaderIsOfTheGivenSecond) {
  const std::time_t second = kovel::ReplySecond() - 3 * 86400 - 3661;
  const kovel::TReplyTexts texts{"1", "2", second, nullptr};
  pugi::xml_document made;
  kovel::MakeReply(made, texts);
  const auto when = std::chrono::system_clock::from_time_t(second);
  EXPECT_EQ(kovel::GetPathText(made, "Header/Date"), kovel::XmtDateStr(when));
  EXPECT_EQ(kovel::GetPathText(made, "Header/Time"), kovel::XmtTimeStr(when));
  TXmlDraft none(made);
  std::string cut;
  ASSERT_TRUE(kovel::WriteReplyBytes(cut, texts, none));
  EXPECT_EQ(cut, kovel::SaveBytes(made));
}

}  // namespace
