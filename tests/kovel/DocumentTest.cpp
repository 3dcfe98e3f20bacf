// Request and reply documents: templates, builders, accessors and payload
// insertion over lines.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "kovel/Identifiers.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

using namespace kovel;

// Builds request and reply messages as lists of text lines and checks them both as lines and as
// parsed trees. The skeleton builders replace whatever a list held with a filled template; the
// node accessors then read or change that list, while BuildReplyDoc works on a DOM tree directly.
// Line positions show where an element was inserted, and a fresh parse shows what it means.
// Failure tests keep a copy of the lines beforehand, because an operation that throws must leave
// its input exactly as it was.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>";

// Index of the first line equal to text after trimming, or -1.
int LineOf(const Lines& lines, const std::string& text) {
  // Only leading spaces are removed, so trailing blanks still count. For an empty or all-blank
  // line the search finds nothing and the erase clears the whole string, which is harmless here.
  for (size_t i = 0; i < lines.size(); i++) {
    std::string t = lines[i];
    t.erase(0, t.find_first_not_of(' '));
    if (t == text) return static_cast<int>(i);
  }
  return -1;
}

// Node handles point into the document, so a caller that keeps a node must keep the returned
// document in a variable as well. Calls that take only a string out of it can use the temporary.
pugi::xml_document Parse(const Lines& lines) {
  pugi::xml_document doc;
  LoadLines(doc, lines);
  return doc;
}

TEST(Templates, HaveTheirLinesAndNamespace) {
  const std::string root = std::string("<Message xmlns=\"") + KOVEL_NAMESPACE + "\">";
  struct Case {
    const char* what;
    const Lines& lines;
    size_t count;
    std::string line2;
    std::string last;
  };
  const Case cases[] = {
      {"request", KOVEL_BaseCmd(), 19, root, "</Message>"},
      {"reply", KOVEL_BaseReply(), 20, root, "</Message>"},
      {"header only", KOVEL_BaseHeaderOnly(), 15, root, "</Message>"},
      {"history item", KOVEL_HistoryItem(), 7,
       std::string("<HistoryList xmlns=\"") + KOVEL_NAMESPACE + "\">", "</HistoryList>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.lines.size(), c.count);
    EXPECT_EQ(c.lines[0], kDecl);
    EXPECT_EQ(c.lines[1], c.line2);
    EXPECT_EQ(c.lines.back(), c.last);
    EXPECT_NO_THROW(Parse(c.lines));
  }
  // Indexes count from 0, so 12 is the thirteenth line. The four leading spaces belong to the
  // template and are compared too, unlike in LineOf.
  EXPECT_EQ(KOVEL_BaseCmd()[12], "    <PeerIPAddr></PeerIPAddr>");
  EXPECT_EQ(KOVEL_BaseReply()[17], "    <ErrorCode></ErrorCode>");
  EXPECT_EQ(KOVEL_BaseHeaderOnly()[13], "  </Header>");
  EXPECT_EQ(std::string(KOVEL_NAMESPACE).substr(0, 7), "http://");
  EXPECT_EQ(std::string(KOVEL_NAMESPACE).substr(std::string(KOVEL_NAMESPACE).size() - 6), "/kovel");

  // Starts from a foreign line, then copies the reply over the request, so a copy that appended
  // instead of replacing would fail.
  Lines xml{"old line"};
  CopyBaseCmdXML(xml);
  EXPECT_EQ(xml, KOVEL_BaseCmd());
  CopyBaseReplyXML(xml);
  EXPECT_EQ(xml, KOVEL_BaseReply());
}

TEST(BuildCmdSkel, BuildsAFreshRequestWithAndWithoutDelay) {
  for (bool delay : {false, true}) {
    SCOPED_TRACE(delay ? "delay" : "no delay");
    Lines xml{"whatever was here"};
    BuildCmdSkel("COUNTER", "IncCounter", xml, delay);

    EXPECT_EQ(xml.front(), kDecl);
    EXPECT_EQ(xml.back(), "</Message>");
    EXPECT_NE(LineOf(xml, "</Request>"), -1);
    EXPECT_NE(LineOf(xml, "</Header>"), -1);
    // The class line is followed by the command line and then the closing tag, hence the distance
    // of 2. The closing tag was checked above, so its -1 for "not found" cannot enter the sum.
    EXPECT_EQ(LineOf(xml, "<Class>COUNTER</Class>"), LineOf(xml, "</Request>") - 2);
    EXPECT_NE(LineOf(xml, delay ? "<Command transaction=\"delay\">IncCounter</Command>"
                                : "<Command>IncCounter</Command>"),
              -1);

    auto doc = Parse(xml);
    auto msgId = GetPathText(doc, "Header/MsgID");
    EXPECT_TRUE(std::regex_match(msgId, std::regex("[0-9]{1,8}"))) << msgId;
    EXPECT_TRUE(std::regex_match(GetPathText(doc, "Header/Date"),
                                 std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2}")));
    EXPECT_TRUE(std::regex_match(GetPathText(doc, "Header/Time"),
                                 std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ(GetPathText(doc, "Header/Sender/HostName"), XmtGetHostName());
    EXPECT_EQ(GetPathText(doc, "Header/Sender/MACAddr"), XmtGetMacAddress());
    EXPECT_TRUE(FindPath(doc, "Header/Repeater"));
    // The template's empty element must not yield a whitespace text node as a child.
    EXPECT_FALSE(FindPath(doc, "Header/Repeater").first_child());
    EXPECT_TRUE(FindPath(doc, "Header/PeerIPAddr"));
    EXPECT_EQ(GetPathText(doc, "Header/PeerIPAddr"), "");
    auto cmd = FindPath(doc, "Request/Command");
    EXPECT_EQ(cmd.attribute("transaction").value(), std::string(delay ? "delay" : ""));
    // An absent attribute and an empty one both read as "" in pugixml, so the comparison above
    // would accept transaction="". This one demands that no attribute is there at all without
    // delay.
    EXPECT_EQ(cmd.first_attribute() ? 1 : 0, delay ? 1 : 0);
  }
}

TEST(BuildCmdSkel, SetsAttributesInListOrderAndRefusesNamelessLines) {
  Lines xml;
  // Each entry is split at its first equals sign, so "expr=a=b" gives the name expr and the value
  // a=b. The expected string also fixes the order and the space that GetAttrList puts before each
  // attribute.
  BuildCmdSkel2("SESSION", "ListGlobalParams", xml,
                {"inquire_permission=yes", "agent_only=no", "expr=a=b"});
  auto doc = Parse(xml);
  auto cmd = FindPath(doc, "Request/Command");
  EXPECT_EQ(GetAttrList(cmd), " inquire_permission=\"yes\" agent_only=\"no\" expr=\"a=b\"");

  const Lines before = xml;
  // An empty name, no separator at all, and a name with a blank in it. The list still holds the
  // earlier good request, so the check after the throw shows that the skeleton was not half
  // written over it.
  for (const char* bad : {"=value", "no equals sign here", "a b=c"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(BuildCmdSkel2("X", "Y", xml, {bad}), EXMLDocError);
    EXPECT_EQ(xml, before);
  }
}

TEST(BuildReplySkel, CarriesTheRequestMessageId) {
  Lines req, reply;
  BuildCmdSkel("BASIC", "GetServerInfo", req, false);
  std::string reqId = GetPathText(Parse(req), "Header/MsgID");
  BuildReplySkel(reqId, reply);

  auto doc = Parse(reply);
  EXPECT_EQ(GetPathText(doc, "Reply/ReqMsgID"), reqId);
  EXPECT_EQ(GetReplyNode("Result", reply), "");
  EXPECT_EQ(GetPathText(doc, "Header/Sender/HostName"), XmtGetHostName());
  EXPECT_FALSE(GetPathText(doc, "Header/MsgID").empty());
  // A difference between the templates: a request has an empty PeerIPAddr in its header, a reply
  // has no such element.
  EXPECT_FALSE(FindPath(doc, "Header/PeerIPAddr"));
  EXPECT_EQ(reply.back(), "</Message>");
  // Only the line closing the message follows the one closing the reply, which puts the latter at
  // size minus 2.
  EXPECT_EQ(LineOf(reply, "</Reply>"), static_cast<int>(reply.size()) - 2);
}

// A reply starts as the template with its header filled and the request's
// id in place, whatever that id holds: the same tree as the template's copy
// filled node by node, texts as given.
TEST(BuildReplyDoc, IsTheTemplateWithTheHeaderAndTheRequestsId) {
  // The ids cover empty and blank text, markup characters, line ends, a tab, non-ASCII text, a
  // CDATA end, a control character and a length of 5000. Each must come back unchanged, with
  // nothing trimmed or normalised.
  const std::string ids[] = {"12345", "", "a&b<c>d", "   ", " x ", "日本語", "a\r\nb", "tab\there",
                             std::string(5000, '7'), "]]>", "\"'", "x\x01y"};
  for (const std::string& id : ids) {
    SCOPED_TRACE("id \"" + id.substr(0, 20) + "\"");
    pugi::xml_document built;
    BuildReplyDoc(id, built);
    EXPECT_EQ(GetPathText(built, "Reply/ReqMsgID"), id);
    const std::string msgId = GetPathText(built, "Header/MsgID");
    EXPECT_TRUE(std::regex_match(msgId, std::regex("[0-9]+"))) << msgId;

    pugi::xml_document expected;
    LoadLines(expected, KOVEL_BaseReply());
    // The message id, date and time can differ from one call to the next, so they are taken from
    // the document under test. The comparison therefore proves nothing about these three values,
    // and their form is checked by regular expressions instead.
    SetPathText(expected, "Header/MsgID", msgId);
    SetPathText(expected, "Header/Date", GetPathText(built, "Header/Date"));
    SetPathText(expected, "Header/Time", GetPathText(built, "Header/Time"));
    SetPathText(expected, "Header/Sender/HostName", XmtGetHostName());
    SetPathText(expected, "Header/Sender/MACAddr", XmtGetMacAddress());
    SetPathText(expected, "Reply/ReqMsgID", id);
    // Comparing saved text covers element order, attributes and escaping in one go, not just the
    // fields named here.
    EXPECT_EQ(SaveText(built), SaveText(expected));
    EXPECT_TRUE(std::regex_match(GetPathText(built, "Header/Date"), std::regex(R"(\d{4}/\d{2}/\d{2})")));
    EXPECT_TRUE(std::regex_match(GetPathText(built, "Header/Time"), std::regex(R"(\d{2}:\d{2}:\d{2})")));

    // Started again, as a failed handler's reply is, it holds nothing else.
    SetPathText(built, "Reply/Result", "Success");
    BuildReplyDoc(id, built);
    EXPECT_EQ(GetPathText(built, "Reply/Result"), "");
  }
}

// GoogleTest makes a new fixture object for each test, so every one starts from an untouched reply
// to request 12345.
class ReplyDoc : public ::testing::Test {
 protected:
  void SetUp() override { BuildReplySkel("12345", xml); }
  Lines xml;
};

TEST_F(ReplyDoc, SetReplyResultEscapesErrorTextOntoOneLine) {
  // Each special character becomes its decimal code between "@#" and ";", so "<" is @#60; and a
  // tab is @#09;. CR and LF are replaced too, which keeps the element on a single line, and the
  // form contains no ampersand that XML escaping would change.
  SetReplyResult(xml, "Fail", "bad <value>\tat line 1\r\nand 50%", "ERR01001");
  EXPECT_NE(LineOf(xml, "<Result>Fail</Result>"), -1);
  EXPECT_NE(LineOf(xml, "<ErrorText>bad @#60;value@#62;@#09;at line 1@#13;@#10;and 50@#37;</ErrorText>"),
            -1);
  EXPECT_NE(LineOf(xml, "<ErrorCode>ERR01001</ErrorCode>"), -1);
  // With false as its second argument the function converts back; the stored text restores the
  // original, line break included.
  EXPECT_EQ(XmtReplaceXMLText(GetReplyNode("ErrorText", xml), false),
            "bad <value>\tat line 1\r\nand 50%");
}

TEST_F(ReplyDoc, AddReplyNodeCreatesAfterErrorCodeAndOverwrites) {
  AddReplyNode("UsedDB", "3", xml);
  AddReplyNode("BreakList", "True", xml);
  int code = LineOf(xml, "<ErrorCode></ErrorCode>");
  // New elements go to the end of the reply in call order: the first right after the error code,
  // the second after the first, and the closing tag moves down to code + 3.
  EXPECT_EQ(LineOf(xml, "<UsedDB>3</UsedDB>"), code + 1);
  EXPECT_EQ(LineOf(xml, "<BreakList>True</BreakList>"), code + 2);
  EXPECT_EQ(LineOf(xml, "</Reply>"), code + 3);

  AddReplyNode("UsedDB", "7", xml);
  EXPECT_EQ(GetReplyNode("UsedDB", xml), "7");
  // The first check alone could pass with two UsedDB elements; this one shows that the old value
  // has been replaced.
  EXPECT_EQ(LineOf(xml, "<UsedDB>3</UsedDB>"), -1);

  // Stored as given; the DOM's own escaping keeps the line well formed.
  AddReplyNode("Raw", "a&b<c", xml);
  // The line holds the escaped form while GetReplyNode returns the plain one. A caller that
  // escaped the value itself would see it escaped twice.
  EXPECT_NE(LineOf(xml, "<Raw>a&amp;b&lt;c</Raw>"), -1);
  EXPECT_EQ(GetReplyNode("Raw", xml), "a&b<c");

  // Setting a result of an existing element keeps it in place.
  SetReplyResult(xml, "Success", "", "");
  EXPECT_EQ(LineOf(xml, "<Result>Success</Result>"), LineOf(xml, "<ReqMsgID>12345</ReqMsgID>") + 1);
}

// Looking up a name that is not there is an ordinary result and not an error, in contrast to a
// document that cannot be parsed.
TEST_F(ReplyDoc, GetReplyNodeOfMissingElementIsEmptyAndChangesNothing) {
  const Lines before = xml;
  EXPECT_EQ(GetReplyNode("NoSuchNode", xml), "");
  EXPECT_EQ(xml, before);
}

TEST(RequestNodes, AddRequestNodeAndAttributes) {
  Lines xml;
  BuildCmdSkel("USER", "GetUser", xml, false);
  AddRequestNode("UID", "U0001", xml);
  AddRequestNode("LoginName", "山田", xml);
  // The name mode is given twice: the later value wins and the attribute appears once, since a
  // repeated attribute would not be well-formed XML.
  AddRequestNode2("Key", "k1", xml, {"type=string", "mode=a", "mode=b"});

  int command = LineOf(xml, "<Command>GetUser</Command>");
  EXPECT_EQ(LineOf(xml, "<UID>U0001</UID>"), command + 1);
  EXPECT_EQ(LineOf(xml, "<LoginName>山田</LoginName>"), command + 2);
  EXPECT_EQ(LineOf(xml, "<Key type=\"string\" mode=\"b\">k1</Key>"), command + 3);
  EXPECT_EQ(XmtGetReqUID(Parse(xml)), "U0001");

  // UID exists by now, so the call changes its text, and the request still yields a single user
  // id.
  AddRequestNode("UID", "U0002", xml);
  EXPECT_EQ(XmtGetReqUID(Parse(xml)), "U0002");

  Lines noUid;
  BuildCmdSkel("USER", "GetUser", noUid, false);
  // A request without a UID element gives an empty string, so the caller cannot tell it from an
  // empty UID by this value alone.
  EXPECT_EQ(XmtGetReqUID(Parse(noUid)), "");
}

// A value of blanks only is a text and travels as one; the template's
// empty Repeater, written over two lines, holds no text.
TEST(RequestNodes, BlankValueIsATextAndLayoutIsNot) {
  Lines xml;
  BuildCmdSkel("COUNTER", "UpdatePermanentParam", xml, false);
  AddRequestNode("Key", "k", xml);
  AddRequestNode("Value", "   ", xml);
  EXPECT_EQ(LineOf(xml, "<Value>   </Value>"), LineOf(xml, "<Key>k</Key>") + 1);
  // Checks the lines as built and again after a trip through bytes, because the blanks have to
  // survive both the parser and the conversion.
  for (const Lines& form : {xml, BytesToLines(LinesToBytes(xml))}) {
    auto doc = Parse(form);
    EXPECT_EQ(GetPathText(doc, "Request/Value"), "   ");
    EXPECT_FALSE(FindPath(doc, "Header/Repeater").first_child());
  }
}

TEST(HeaderAccessors, SenderAndRepeaters) {
  Lines xml;
  BuildCmdSkel("BASIC", "Echo", xml, false);
  // Replaces the local host name and MAC address that BuildCmdSkel had filled in.
  SetRequestHeaderSender("otherhost", "AA-BB-CC-DD-EE-FF", xml);
  AddRepeater(xml);
  AddRepeater(xml);

  auto doc = Parse(xml);
  EXPECT_EQ(GetPathText(doc, "Header/Sender/HostName"), "otherhost");
  EXPECT_EQ(GetPathText(doc, "Header/Sender/MACAddr"), "AA-BB-CC-DD-EE-FF");
  int hosts = 0;
  for (auto h : FindPath(doc, "Header/Repeater").children()) {
    EXPECT_STREQ(h.name(), "HostName");
    EXPECT_EQ(h.text().get(), XmtGetHostName());
    hosts++;
  }
  // The loop would pass with no children at all, so the count is what proves that two calls add
  // two entries, even though both carry the same host name.
  EXPECT_EQ(hosts, 2);
}

TEST(Accessors, DocumentThatDoesNotParseThrowsAndLeavesLinesAlone) {
  // The last case is well-formed as far as it goes but has no root element, which counts as a
  // broken document as well.
  const std::vector<std::pair<const char*, Lines>> broken = {
      {"unclosed element", {kDecl, "<Message>", "  <Reply>", "</Message>"}},
      {"not XML", {"this is not a document"}},
      {"no lines at all", {}},
      {"declaration only", {kDecl}},
  };
  // GetReplyNode is in the list although it only reads: a missing element gives "", but a document
  // that does not parse must throw.
  const std::vector<std::pair<const char*, std::function<void(Lines&)>>> ops = {
      {"SetReplyResult", [](Lines& l) { SetReplyResult(l, "Success", "", ""); }},
      {"GetReplyNode", [](Lines& l) { GetReplyNode("Result", l); }},
      {"AddReplyNode", [](Lines& l) { AddReplyNode("UsedDB", "1", l); }},
      {"AddRequestNode", [](Lines& l) { AddRequestNode("UID", "1", l); }},
      {"AddRequestNode2", [](Lines& l) { AddRequestNode2("UID", "1", l, {"a=b"}); }},
      {"SetRequestHeaderSender", [](Lines& l) { SetRequestHeaderSender("h", "m", l); }},
      {"AddRepeater", [](Lines& l) { AddRepeater(l); }},
  };
  for (const auto& [docWhat, lines] : broken) {
    for (const auto& [opWhat, op] : ops) {
      SCOPED_TRACE(std::string(docWhat) + " / " + opWhat);
      // Each operation gets its own copy, so a change made by one cannot hide or cause a failure
      // in the next.
      Lines xml = lines;
      EXPECT_THROW(op(xml), EXMLDocError);
      EXPECT_EQ(xml, lines);
    }
  }
}

TEST(Accessors, InvalidElementNameThrowsAndLeavesLinesAlone) {
  Lines xml;
  BuildCmdSkel("BASIC", "Echo", xml, false);
  const Lines before = xml;
  // Element names are checked before anything is stored. "Class/Sub" is a path to the lookup
  // functions, but here it is refused and no nested element is created.
  for (const char* name : {"", "a b", "1st", "<x>", "Class/Sub"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(AddRequestNode(name, "v", xml), EXMLDocError);
    EXPECT_EQ(xml, before);
  }
}

TEST(AppendXMLList, InsertsBeforeTheLastClosingTag) {
  const Lines list{"  <List>", "    <Records>", "      <Item>1</Item>", "    </Records>", "  </List>"};

  Lines reply;
  BuildReplySkel("1", reply);
  Lines xml = reply;
  AppendXMLList(list, xml);
  // Must hold before the iterator arithmetic below: the last six lines are taken to be the five
  // list lines and the closing message tag.
  ASSERT_EQ(xml.size(), reply.size() + list.size());
  EXPECT_EQ(Lines(xml.end() - 6, xml.end() - 1), list);
  EXPECT_EQ(xml.back(), "</Message>");
  EXPECT_EQ(GetPathText(Parse(xml), "List/Records/Item"), "1");

  xml = reply;
  AppendXMLListReply(list, xml);
  // The list starts at the index the closing reply tag had before, so it becomes the last child of
  // Reply; AppendXMLList puts it beside Reply under the root.
  EXPECT_EQ(LineOf(xml, "<List>"), LineOf(reply, "</Reply>"));
  EXPECT_EQ(GetPathText(Parse(xml), "Reply/List/Records/Item"), "1");

  // Two lines hold the closing tag: the later one wins.
  Lines two{"<a>", "</Message>", "<b>", "x</Message>", "<c>"};
  // The search is for a line containing the tag, not one equal to it: "x</Message>" matches, and
  // the two new lines go in front of that whole line.
  AppendXMLList({"P1", "P2"}, two);
  EXPECT_EQ(two, (Lines{"<a>", "</Message>", "<b>", "P1", "P2", "x</Message>", "<c>"}));

  // No closing tag: nothing happens.
  Lines none{"<Message>", "  <Reply>"};
  AppendXMLList({"P"}, none);
  AppendXMLListReply({"P"}, none);
  EXPECT_EQ(none, (Lines{"<Message>", "  <Reply>"}));
}

TEST(DateTime, FormatsLocalTimeZeroPadded) {
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so these fields mean January 2024.
  // Month, day and the time fields are all single digits, which is what puts the zero padding to
  // the test.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  // A negative value makes mktime work out daylight saving itself, so the local time comes back as
  // 07:08:09 in the machine's own time zone.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(XmtDateTimeToStr(t), "2024/01/05 07:08:09");
  EXPECT_EQ(XmtDateStr(t), "2024/01/05");
  // 07:08:09 plus 16 hours is 23:08:09, still the same day, and shows that hours run on a 24-hour
  // clock.
  EXPECT_EQ(XmtTimeStr(t + std::chrono::hours(16)), "23:08:09");
}

}  // namespace
