// A reply's blocks in its frame, before its envelope is made: the reply
// made around them (MakeReplyAround) and the reply written from its
// template's cut text without being made (WriteReplyBytes) must both give
// what the reply made first and given its blocks after gives, byte for
// byte.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include <pugixml.hpp>

#include "DomTree.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlElement.h"
#include "kovel/XmlLines.h"

namespace {

using kovel::TXmlElement;
using kovel_test::Tree;

// Builds blocks under a parent.
using TBuild = std::function<void(TXmlElement)>;

struct TBlockCase {
  const char* what;
  TBuild build;
  bool plain;  // the cut writer writes it; else the reply is made first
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
     }, true},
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
     }, false},
};

// The frame of a reply with the blocks of Build in both places, and a
// later block at the end of Reply.
void BuildFrame(pugi::xml_document& Frame, const TBuild& Build) {
  kovel::StartReplyFrame(Frame);
  const pugi::xml_node message = Frame.document_element();
  Build(TXmlElement(message.first_child()).Add("ReplyBlock"));
  Build(TXmlElement(message).Add("Document"));
  TXmlElement(message.first_child()).Add("Later").Add("X", "y");
}

// The same reply made first, its blocks added after.
void BuildMade(pugi::xml_document& Made, const kovel::TReplyTexts& Texts, const TBuild& Build) {
  kovel::MakeReply(Made, Texts);
  const pugi::xml_node message = Made.document_element();
  Build(TXmlElement(message.child("Reply")).Add("ReplyBlock"));
  Build(TXmlElement(message).Add("Document"));
  TXmlElement(message.child("Reply")).Add("Later").Add("X", "y");
}

// A reply made around its frame is the tree of the reply made first and
// given its blocks after, node for node; the blocks stay the nodes they
// were, so an element kept by the handler goes on in its place.
TEST(MakeReplyAround, IsTheReplyMadeFirstAndItsBlocksStayTheirNodes) {
  const std::string_view result[3] = {"Fail", "x & y", "ERR01001"};
  const kovel::TReplyTexts texts{"1", "2", kovel::ReplySecond(), result};
  for (const TBlockCase& c : kBlocks) {
    SCOPED_TRACE(c.what);
    pugi::xml_document framed, made;
    BuildFrame(framed, c.build);
    const pugi::xml_node document = framed.document_element().last_child();
    kovel::MakeReplyAround(framed, texts);
    BuildMade(made, texts, c.build);
    EXPECT_EQ(Tree(framed), Tree(made));
    EXPECT_EQ(kovel::SaveText(framed), kovel::SaveText(made));
    EXPECT_EQ(framed.document_element().last_child(), document);
    TXmlElement(document).Add("Added", "z");
    EXPECT_EQ(kovel::GetPathText(framed, "Document/Added"), "z");
  }
}

// A reply written from the template's cut text is the text of the reply
// made (the header of the given second, the ids, the result and the
// blocks in both places); where the plain writer would not write a text
// or a block, the cut writer does not either, and the reply is made.
TEST(WriteReplyBytes, IsTheTextOfTheReplyMade) {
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

        pugi::xml_document framed;
        BuildFrame(framed, b.build);
        std::string cut;
        const bool written = kovel::WriteReplyBytes(cut, replyTexts, framed);
        kovel::MakeReplyAround(framed, replyTexts);
        const std::string expected = kovel::SaveBytes(framed);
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
  pugi::xml_document framed;
  kovel::StartReplyFrame(framed);
  std::string cut;
  ASSERT_TRUE(kovel::WriteReplyBytes(cut, texts, framed));
  kovel::MakeReplyAround(framed, texts);
  const auto when = std::chrono::system_clock::from_time_t(second);
  EXPECT_EQ(kovel::GetPathText(framed, "Header/Date"), kovel::XmtDateStr(when));
  EXPECT_EQ(kovel::GetPathText(framed, "Header/Time"), kovel::XmtTimeStr(when));
  EXPECT_EQ(cut, kovel::SaveBytes(framed));
}

}  // namespace
