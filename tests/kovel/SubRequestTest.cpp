// The request builder and the reply reader that the server's modules and
// the client programs share: the request the builder writes (held against
// the protocol's own helpers) and the reply as a caller reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "kovel/SubRequest.h"
#include "kovel/XmlLines.h"

namespace kovel {
namespace {

// The document without its Header (message id, date and time differ
// between any two requests).
std::string WithoutHeader(const Lines& L) {
  pugi::xml_document doc;
  LoadLines(doc, L);
  doc.document_element().remove_child("Header");
  std::string text;
  for (const auto& l : SaveLines(doc)) text += l + "\n";
  return text;
}

pugi::xml_document ReplyDoc(const std::string& Result, const std::string& ErrorText,
                            const std::function<void(pugi::xml_document&)>& More = {}) {
  pugi::xml_document doc;
  BuildReplyDoc("1", doc);
  SetPathText(doc, "Reply/Result", Result);
  SetPathText(doc, "Reply/ErrorText", ErrorText);
  if (More) More(doc);
  return doc;
}

TEST(SubRequest, WritesWhatTheProtocolHelpersWrite) {
  struct TCase {
    const char* Name;
    std::function<Lines()> Built;
    std::function<Lines()> Reference;
  };
  const std::vector<TCase> cases = {
      {"elements in the order given",
       [] { return TSubRequest("MASTERS", "GetMaster").Elem("MasterName", "X").Elem("MessageBackup", "").Lines(); },
       [] {
         Lines l;
         BuildCmdSkel("MASTERS", "GetMaster", l, false);
         AddRequestNode("MasterName", "X", l);
         AddRequestNode("MessageBackup", "", l);
         return l;
       }},
      {"an element set twice keeps its place and takes the last value",
       [] { return TSubRequest("C", "K").Elem("A", "1").Elem("B", "2").Elem("A", "3").Lines(); },
       [] {
         Lines l;
         BuildCmdSkel("C", "K", l, false);
         AddRequestNode("A", "1", l);
         AddRequestNode("B", "2", l);
         AddRequestNode("A", "3", l);
         return l;
       }},
      {"element attributes",
       [] { return TSubRequest("XBEE", "TransmitData").Elem("RFData", "ab", {{"encode", "ascii"}}).Lines(); },
       [] {
         Lines l;
         BuildCmdSkel("XBEE", "TransmitData", l, false);
         AddRequestNode2("RFData", "ab", l, {"encode=ascii"});
         return l;
       }},
      {"command attributes and flags, a repeated one replaced in place",
       [] {
         return TSubRequest("USER", "SearchUser")
             .Attr("maxlist", "5")
             .Flag("uid_only", true)
             .Flag("exact_name_match", false)
             .Attr("maxlist", "1")
             .Lines();
       },
       [] {
         Lines l;
         BuildCmdSkel2("USER", "SearchUser", l, {"maxlist=1", "uid_only=yes", "exact_name_match=no"});
         return l;
       }},
      {"values are stored as text, escaped once by the writer",
       [] { return TSubRequest("C", "K").Elem("Key", "a<b>&\"c\"").Lines(); },
       [] {
         Lines l;
         BuildCmdSkel("C", "K", l, false);
         AddRequestNode("Key", "a<b>&\"c\"", l);
         return l;
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutHeader(c.Built()), WithoutHeader(c.Reference())) << c.Name;
  }
}

TEST(SubRequest, BlocksAndCopiesGoAtTheEndOfMessage) {
  pugi::xml_document source;
  source.load_string("<Document><Item a=\"1\">x</Item></Document>");
  TSubRequest q("ALARM", "ReplaceAlarmDeviceList");
  q.Flag("delete_cache", true);
  q.Block("List").append_child("Records").append_child("Target").text().set("T");
  q.Copy(source.document_element());
  q.Copy(pugi::xml_node());  // an empty node adds nothing
  q.Elem("UID", "7");        // an element added last still goes under Request

  pugi::xml_document doc;
  LoadLines(doc, q.Lines());
  std::vector<std::string> order;
  for (pugi::xml_node n : doc.document_element().children()) order.push_back(n.name());
  EXPECT_EQ(order, (std::vector<std::string>{"Header", "Request", "List", "Document"}));
  EXPECT_EQ(GetPathText(doc, "Request/UID"), "7");
  EXPECT_EQ(GetPathText(doc, "List/Records/Target"), "T");
  EXPECT_STREQ(FindPath(doc, "Document/Item").attribute("a").value(), "1");
  EXPECT_STREQ(FindPath(doc, "Request/Command").attribute("delete_cache").value(), "yes");
}

TEST(SubRequest, NamesThatWouldNotParseAgainAreRefused) {
  for (const char* bad : {"", "a b", "1st", "Document/Item", "<x>"}) {
    EXPECT_THROW(TSubRequest("C", "K").Elem(bad, "v"), EXMLDocError) << bad;
    EXPECT_THROW(TSubRequest("C", "K").Attr(bad, "v"), EXMLDocError) << bad;
    EXPECT_THROW(TSubRequest("C", "K").Block(bad), EXMLDocError) << bad;
  }
}

TEST(SubReply, ReadsTheReplyOnce) {
  struct TCase {
    const char* Name;
    std::function<pugi::xml_document()> Reply;
    bool Ok, Answered;
    std::string Result, ErrorText, RawErrorText, Failure, UsedDB, Value;
  };
  auto success = [] {
    return ReplyDoc("Success", "", [](pugi::xml_document& d) {
      SetPathText(d, "Reply/UsedDB", "3");
      SetPathText(d, "Reply/Value", "a@#38;b");
      SetPathText(d, "List/Records/Item", "one");
    });
  };
  const std::vector<TCase> cases = {
      {"success with values and a block", success, true, true, "Success", "", "", "no Success reply", "3", "a@#38;b"},
      {"a failure's text has the protocol's escaping undone", [] { return ReplyDoc("Fail", "no @#91;x@#93; here"); },
       false, true, "Fail", "no [x] here", "no @#91;x@#93; here", "no [x] here", "", ""},
      {"a failure without a text", [] { return ReplyDoc("Fail", ""); }, false, true, "Fail", "", "",
       "no Success reply", "", ""},
      {"another letter case is no success", [] { return ReplyDoc("success", ""); }, false, true, "success", "", "",
       "no Success reply", "", ""},
      {"no reply document at all", [] { return pugi::xml_document(); }, false, false, "",
       "XML document has no root element", "XML document has no root element",
       "XML document has no root element", "", ""},
  };
  for (const auto& c : cases) {
    TSubReply r = TSubReply::From(c.Reply());
    EXPECT_EQ(r.Ok, c.Ok) << c.Name;
    EXPECT_EQ(r.Answered(), c.Answered) << c.Name;
    EXPECT_EQ(r.Result(), c.Result) << c.Name;
    EXPECT_EQ(r.ErrorText, c.ErrorText) << c.Name;
    EXPECT_EQ(r.RawErrorText, c.RawErrorText) << c.Name;
    EXPECT_EQ(r.Failure(), c.Failure) << c.Name;
    EXPECT_EQ(r.UsedDB, c.UsedDB) << c.Name;
    EXPECT_EQ(r.Node("Value"), c.Value) << c.Name;
    EXPECT_EQ(r.Lines().empty(), !c.Answered) << c.Name;
  }
  TSubReply r = TSubReply::From(success());
  EXPECT_STREQ(r.Path("List/Records/Item").text().get(), "one");
  EXPECT_FALSE(r.Path("List/Missing"));

  TSubReply failed = TSubReply::Failed("could not open socket(client)");
  EXPECT_FALSE(failed.Ok);
  EXPECT_FALSE(failed.Answered());
  EXPECT_EQ(failed.ErrorText, "could not open socket(client)");
  EXPECT_EQ(failed.RawErrorText, "could not open socket(client)");
}

}  // namespace
}  // namespace kovel
