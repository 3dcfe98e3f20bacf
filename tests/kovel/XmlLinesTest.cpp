// Lines, bytes and the DOM: layout of serialised documents, declared
// encodings and parse errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

using namespace kovel;

const std::string kSjisDecl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>";

Lines JapaneseRequest() {
  Lines xml;
  BuildCmdSkel("USER", "GetUser", xml, false);
  AddRequestNode("LoginName", "山田太郎～ｶﾅ", xml);
  return xml;
}

TEST(XmlLines, SerialisesOneElementPerLine) {
  pugi::xml_document doc;
  LoadLines(doc, {kSjisDecl, "<Message><Header><MsgID/><Date>d</Date></Header>",
                  "<Request>  <Class>A &amp; B</Class></Request></Message>"});
  EXPECT_EQ(SaveLines(doc), (Lines{kSjisDecl,
                                   "<Message>",
                                   "  <Header>",
                                   "    <MsgID></MsgID>",
                                   "    <Date>d</Date>",
                                   "  </Header>",
                                   "  <Request>",
                                   "    <Class>A &amp; B</Class>",
                                   "  </Request>",
                                   "</Message>"}));
  std::string text = SaveText(doc);
  EXPECT_EQ(text.rfind(kSjisDecl + "\r\n<Message>\r\n  <Header>\r\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 12), "</Message>\r\n");
}

TEST(XmlLines, TemplateSurvivesAParseAndSave) {
  pugi::xml_document doc;
  LoadLines(doc, KOVEL_BaseReply());
  Lines saved = SaveLines(doc);
  EXPECT_EQ(saved[0], kSjisDecl);
  EXPECT_EQ(saved[1], KOVEL_BaseReply()[1]);
  // Every line of the template but the empty Repeater pair comes back.
  for (const auto& line : KOVEL_BaseReply()) {
    if (line.find("Repeater") != std::string::npos) continue;
    EXPECT_NE(std::find(saved.begin(), saved.end(), line), saved.end()) << line;
  }
  EXPECT_EQ(DocumentEncoding(doc), "Shift_JIS");
}

TEST(XmlLines, ShiftJisDocumentIsCp932AsBytesAndUtf8AsLines) {
  Lines xml = JapaneseRequest();
  std::string bytes = LinesToBytes(xml);

  EXPECT_EQ(bytes.substr(0, kSjisDecl.size() + 2), kSjisDecl + "\r\n");
  EXPECT_NE(bytes.find("<LoginName>\x8e\x52\x93\x63\x91\xbe\x98\x59\x81\x60\xb6\xc5</LoginName>"),
            std::string::npos);
  EXPECT_EQ(bytes.find("山田"), std::string::npos);
  EXPECT_EQ(BytesToLines(bytes), xml);

  pugi::xml_document doc;
  LoadBytes(doc, bytes);
  EXPECT_EQ(GetPathText(doc, "Request/LoginName"), "山田太郎～ｶﾅ");
  EXPECT_EQ(SaveBytes(doc), bytes);
}

TEST(XmlLines, DeclaredEncodingChoosesTheBytes) {
  struct Case {
    const char* what;
    std::string decl;
    bool cp932;
  };
  const Case cases[] = {
      {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", true},
      {"lower case, single quotes", "<?xml version='1.0' encoding='shift_jis'?>", true},
      {"Windows-31J with blanks", "<?xml version=\"1.0\" encoding = \"Windows-31J\" ?>", true},
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", false},
      {"no encoding", "<?xml version=\"1.0\"?>", false},
      {"no declaration", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.decl + "\r\n<Doc>\r\n  <Name>日本</Name>\r\n</Doc>\r\n";
    std::string bytes = c.cp932 ? c.decl + "\r\n<Doc>\r\n  <Name>\x93\xfa\x96\x7b</Name>\r\n</Doc>\r\n"
                                : text;
    pugi::xml_document doc;
    LoadBytes(doc, bytes);
    EXPECT_EQ(GetPathText(doc, "Name"), "日本");
    std::string saved = SaveBytes(doc);
    EXPECT_EQ(saved.find("日本") != std::string::npos, !c.cp932);
    EXPECT_EQ(saved.find("\x93\xfa\x96\x7b") != std::string::npos, c.cp932);
    Lines lines = BytesToLines(bytes);
    EXPECT_EQ(lines[lines.size() - 2], "  <Name>日本</Name>");
  }
}

TEST(XmlLines, Utf8DocumentStaysUtf8AndKeepsItsDeclaration) {
  const Lines xml{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<Doc>", "  <Name>絵😀</Name>",
                  "</Doc>"};
  std::string bytes = LinesToBytes(xml);
  EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Doc>\r\n  <Name>絵😀</Name>\r\n</Doc>\r\n");
  EXPECT_EQ(BytesToLines(bytes), xml);
}

TEST(XmlLines, CharacterWithoutCp932FormBecomesQuestionMark) {
  Lines xml;
  BuildCmdSkel("USER", "GetUser", xml, false);
  AddRequestNode("Note", "a😀b日", xml);
  std::string bytes = LinesToBytes(xml);
  EXPECT_NE(bytes.find("<Note>a?b\x93\xfa</Note>"), std::string::npos);
  EXPECT_NE(bytes.find("</Message>"), std::string::npos);
}

TEST(XmlLines, SetDocumentEncodingSwitchesTheBytes) {
  pugi::xml_document doc;
  LoadLines(doc, {"<Doc>", "  <Name>日本</Name>", "</Doc>"});
  EXPECT_EQ(DocumentEncoding(doc), "");
  SetDocumentEncoding(doc, "Shift_JIS");
  EXPECT_EQ(SaveLines(doc).front(), kSjisDecl);
  EXPECT_NE(SaveBytes(doc).find("\x93\xfa\x96\x7b"), std::string::npos);
  SetDocumentEncoding(doc, "UTF-8");
  EXPECT_EQ(SaveLines(doc).front(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_NE(SaveBytes(doc).find("日本"), std::string::npos);
}

std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<a>";
    close += "</a>";
  }
  return open + "x" + close;
}

TEST(XmlLines, BadDocumentsThrowClearErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* inMessage;
  };
  const Case cases[] = {
      {"empty", "", "no root element"},
      {"declaration only", kSjisDecl + "\r\n", "no root element"},
      {"unclosed tag", "<Doc><Name></Doc>", "offset"},
      {"text only", "hello", "text outside"},
      {"two roots", "<A/><B/>", "more than one root element"},
      {"text before the root", "junk<A/>", "text outside"},
      {"text after the root", "<A/>junk", "text outside"},
      {"Shift_JIS document broken in the middle", kSjisDecl + "<Doc>\x93\xfa<Name></Doc>", "offset"},
      {"nested without end", Nested(100000), "nested deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document doc;
    try {
      LoadBytes(doc, c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const EXMLDocError& e) {
      EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
    }
    EXPECT_FALSE(doc.first_child());
    EXPECT_THROW(BytesToLines(c.bytes), EXMLDocError);
  }
  // Deep but sane documents still load, up to the limit exactly (the text
  // of Nested(n) stands n levels below the document's top).
  EXPECT_NO_THROW(BytesToLines(Nested(200)));
  EXPECT_NO_THROW(BytesToLines(Nested(kMaxDocumentDepth)));
  EXPECT_THROW(BytesToLines(Nested(kMaxDocumentDepth + 1)), EXMLDocError);
}

}  // namespace

// A text or value that holds characters XML 1.0 forbids (here read from a
// request as character references) is written without them, never as the
// references strict parsers refuse.
TEST(XmlLines, CharactersXmlForbidsAreDroppedWhenWritten) {
  struct Case {
    const char* in;
    const char* text;
    const char* attr;
  };
  const Case cases[] = {
      {"<A v=\"x&#1;y\">a&#1;b</A>", "ab", "xy"},
      {"<A v=\"&#31;\">&#8;&#27;</A>", "", ""},
      {"<A v=\"t&#9;n&#10;\">keep&#9;tab</A>", "keep\ttab", "t\tn\n"},
      {"<A v=\"\xEF\xBF\xBE\">x\xEF\xBF\xBFy\xEF\xBF\xBD</A>", "xy\xEF\xBF\xBD", ""},
      // A CDATA section is written as it is, control characters and all.
      {"<A v=\"ok\"><![CDATA[c\x01" "d]]></A>", "cd", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.in));
    std::string text = kovel::SaveText(doc);
    // Only the allowed TAB, LF and CR may stand as references.
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
      std::string ref = text.substr(at, 5);
      EXPECT_TRUE(ref == "&#09;" || ref == "&#10;" || ref == "&#13;") << ref;
    }
    pugi::xml_document back;
    ASSERT_NO_THROW(kovel::LoadLines(back, kovel::SaveLines(doc)));
    EXPECT_STREQ(back.document_element().text().get(), c.text);
    EXPECT_STREQ(back.document_element().attribute("v").value(), c.attr);
  }
}

namespace {

// The same tree: node types, names, values and attributes, in order.
bool SameTree(const pugi::xml_node& a, const pugi::xml_node& b) {
  if (a.type() != b.type() || std::string(a.name()) != b.name() || std::string(a.value()) != b.value())
    return false;
  pugi::xml_attribute x = a.first_attribute(), y = b.first_attribute();
  for (; x && y; x = x.next_attribute(), y = y.next_attribute()) {
    if (std::string(x.name()) != y.name() || std::string(x.value()) != y.value()) return false;
  }
  if (x || y) return false;
  pugi::xml_node c = a.first_child(), d = b.first_child();
  for (; c && d; c = c.next_sibling(), d = d.next_sibling()) {
    if (!SameTree(c, d)) return false;
  }
  return !c && !d;
}

// True when the document comes back from its lines as Expected.
bool TripGives(const pugi::xml_document& doc, const pugi::xml_document& Expected) {
  pugi::xml_document back;
  try {
    LoadLines(back, SaveLines(doc));
  } catch (const EXMLDocError&) {
    return false;
  }
  return SameTree(Expected, back);
}

// A random document from pieces that do and do not survive the trip:
// texts with blanks, line ends, control characters, markup characters and
// non-characters, mixed content, CDATA, comments, odd names.
class RandomDocument {
 public:
  explicit RandomDocument(unsigned seed) : rng_(seed) {}

  void Fill(pugi::xml_document& doc) {
    doc.reset();
    if (Pick(3) != 0) {
      pugi::xml_node decl = doc.append_child(pugi::node_declaration);
      decl.append_attribute("version") = "1.0";
      decl.append_attribute("encoding") = Pick(2) ? "Shift_JIS" : "utf-8";
    }
    pugi::xml_node root = doc.append_child(Name().c_str());
    Element(root, 0);
    if (Pick(12) == 0) doc.append_child(pugi::node_comment).set_value("after");
    if (Pick(15) == 0) doc.append_child(Name().c_str());
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string Name() {
    static const char* const names[] = {"Message", "Item", "a", "_x", "ns:Key", "B-2", "é", "Value.1"};
    static const char* const odd[] = {"", "1st", "a b", "-x"};
    return Pick(25) == 0 ? odd[Pick(4)] : names[Pick(8)];
  }

  std::string Text() {
    static const char* const pieces[] = {"abc", " ", "\t", "\n", "\r", "\r\n", "&", "<b>", "\"q'", "]]>",
                                         "\x01", "\x1f", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xBF\xBD", "山田",
                                         "~", "@#38;", "0"};
    std::string t;
    for (int i = Pick(4); i > 0; --i) t += pieces[Pick(19)];
    return t;
  }

  void Element(pugi::xml_node e, int depth) {
    for (int i = Pick(3); i > 0; --i) e.append_attribute(Name().c_str()) = Text().c_str();
    switch (depth > 3 ? 0 : Pick(6)) {
      case 0:
        break;
      case 1:
        e.append_child(pugi::node_pcdata).set_value(Text().c_str());
        break;
      case 2:  // mixed content
        e.append_child(pugi::node_pcdata).set_value(Text().c_str());
        Element(e.append_child(Name().c_str()), depth + 1);
        if (Pick(2)) e.append_child(pugi::node_pcdata).set_value(Text().c_str());
        break;
      case 3:
        e.append_child(Pick(2) ? pugi::node_cdata : pugi::node_comment).set_value(Text().c_str());
        break;
      default:
        for (int i = 1 + Pick(3); i > 0; --i) Element(e.append_child(Name().c_str()), depth + 1);
    }
  }

  std::mt19937 rng_;
};

}  // namespace

// A document made as its lines would read back is the tree the trip
// gives; the ones the request and reply builders make are such documents.
TEST(XmlLines, MakeAsReadBackGivesWhatTheTripGives) {
  RandomDocument random(20240531);
  pugi::xml_document doc, made;
  int said = 0;
  for (int i = 0; i < 20000; ++i) {
    random.Fill(doc);
    made.reset(doc);
    if (!MakeAsReadBack(made)) continue;
    ++said;
    ASSERT_TRUE(TripGives(doc, made)) << "case " << i << ":\n" << SaveText(doc);
  }
  // The test keeps to safe documents, but not to none.
  EXPECT_GT(said, 500);

  Lines request = JapaneseRequest();
  AddRequestNode("Text", "two\nlines\tand &lt;markup&gt;", request);
  LoadLines(doc, request);
  EXPECT_TRUE(MakeAsReadBack(doc));
  // An empty value (a text of nothing) is dropped, as the reader drops it.
  pugi::xml_node value = FindPath(doc, "Request").append_child("Value");
  value.text().set("");
  ASSERT_TRUE(value.first_child());
  EXPECT_TRUE(MakeAsReadBack(doc));
  EXPECT_FALSE(value.first_child());
  Lines reply;
  BuildReplySkel("12345678", reply);
  SetReplyResult(reply, "Fail", "a & b", "ERR01001");
  LoadLines(doc, reply);
  EXPECT_TRUE(MakeAsReadBack(doc));

  struct Case {
    const char* why;
    std::string text;
  } unsafe[] = {
      {"a blank text", " "},
      {"a carriage return", "a\rb"},
      {"a control character", std::string("a\x02") + "b"},
      {"a non-character", "a\xEF\xBF\xBF"},
  };
  for (const auto& c : unsafe) {
    LoadLines(doc, reply);
    SetPathText(doc, "Reply/ErrorText", c.text);
    EXPECT_FALSE(MakeAsReadBack(doc)) << c.why;
  }
  LoadLines(doc, reply);
  doc.remove_child(doc.first_child());
  EXPECT_FALSE(MakeAsReadBack(doc)) << "no declaration (the writer adds one)";
  doc.reset();
  EXPECT_FALSE(MakeAsReadBack(doc)) << "no root";
  pugi::xml_node deep = doc.append_child("d");
  doc.prepend_child(pugi::node_declaration).append_attribute("version") = "1.0";
  for (int i = 0; i < kMaxDocumentDepth + 1; ++i) deep = deep.append_child("d");
  EXPECT_FALSE(MakeAsReadBack(doc)) << "too deep";
}
