// Lines, bytes and the DOM: layout of serialised documents, declared
// encodings and parse errors.
#include <gtest/gtest.h>

#include <string>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "DomTree.h"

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

// A character CP932 cannot hold, a look-alike one included, goes on the
// wire as a reference in a text or an attribute value and reads back as
// itself; never as "?" or as the look-alike.
TEST(XmlLines, CharacterWithoutCp932FormGoesAsAReference) {
  const std::string text = "¥100 ¥‾〜¬−‖¢£— €😀 日～\\";
  Lines xml;
  BuildCmdSkel("USER", "GetUser", xml, false);
  AddRequestNode2("Note", text, xml, {"kind=" + text});
  const std::string bytes = LinesToBytes(xml);
  EXPECT_NE(bytes.find("<Note kind=\"&#xA5;100 &#xA5;&#x203E;&#x301C;&#xAC;&#x2212;&#x2016;&#xA2;&#xA3;&#x2014; "
                       "&#x20AC;&#x1F600; \x93\xfa\x81\x60\\\">"),
            std::string::npos)
      << bytes;
  EXPECT_EQ(bytes.find('?', bytes.find("?>") + 2), std::string::npos) << bytes;
  pugi::xml_document doc;
  LoadBytes(doc, bytes);
  EXPECT_EQ(GetPathText(doc, "Request/Note"), text);
  EXPECT_STREQ(FindPath(doc, "Request/Note").attribute("kind").value(), text.c_str());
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

using kovel_test::Tree;

// A settled document reads exactly as the same document passed through
// its lines: what in-process calls hand over is what the text would have
// carried.
TEST(XmlLines, ASettledDocumentReadsAsItsLinesWould) {
  using Build = void (*)(pugi::xml_node Root);
  const Build cases[] = {
      // Empty and blank texts, and texts with blanks around them.
      [](pugi::xml_node r) {
        r.append_child("Empty").text().set("");
        r.append_child("Blank").text().set(" \t ");
        r.append_child("Lines").text().set("\r\n\n");
        r.append_child("Padded").text().set("  x  ");
      },
      // Line ends in texts; line ends and tabs in attributes stay.
      [](pugi::xml_node r) {
        r.append_child("CrLf").text().set("a\r\nb\rc\nd");
        r.append_child("Attr").append_attribute("v").set_value("1\r\n2\t3");
      },
      // Characters XML forbids, in texts and attributes.
      [](pugi::xml_node r) {
        r.append_child("Ctl").text().set("a\x01" "b\x1f");
        r.append_child("OnlyCtl").text().set("\x02\x03");
        r.append_child("Attr").append_attribute("v").set_value("x\x01y");
        r.append_child("Nonchar").text().set("p\xEF\xBF\xBEq");
      },
      // Texts side by side, blank ones among them, mixed with elements.
      [](pugi::xml_node r) {
        pugi::xml_node m = r.append_child("Mixed");
        m.append_child(pugi::node_pcdata).set_value(" a ");
        m.append_child(pugi::node_pcdata).set_value("\r\nb");
        m.append_child("C").text().set("x");
        m.append_child(pugi::node_pcdata).set_value("  ");
        m.append_child("D");
        m.append_child(pugi::node_pcdata).set_value("tail\r");
      },
      // CDATA keeps blanks, loses forbidden characters, normalises line ends.
      [](pugi::xml_node r) {
        r.append_child("Cd").append_child(pugi::node_cdata).set_value(" \r\n ");
        r.append_child("Cd2").append_child(pugi::node_cdata).set_value("a\x01" "b");
        r.append_child("Comment").append_child(pugi::node_comment).set_value("note");
      },
      // Blanks: an element's only text, beside a comment, made of two
      // texts, left when a forbidden character goes, over two lines.
      [](pugi::xml_node r) {
        r.append_child("Spaces").text().set("   ");
        pugi::xml_node noted = r.append_child("Noted");
        noted.append_child(pugi::node_comment).set_value("n");
        noted.append_child(pugi::node_pcdata).set_value("  ");
        pugi::xml_node two = r.append_child("Two");
        two.append_child(pugi::node_pcdata).set_value(" ");
        two.append_child(pugi::node_pcdata).set_value("\t");
        r.append_child("Ctl").text().set("\x01 ");
        r.append_child("Cr").text().set(" \r ");
      },
      // Line ends are text: alone, among blanks, inside a text, beside
      // other nodes.
      [](pugi::xml_node r) {
        r.append_child("Lf").text().set("\n");
        r.append_child("Cr").text().set("\r");
        r.append_child("Spaced").text().set(" \n ");
        r.append_child("Inside").text().set("a\rb");
        pugi::xml_node m = r.append_child("Beside");
        m.append_child(pugi::node_pcdata).set_value("\n");
        m.append_child("X").text().set("x");
        m.append_child(pugi::node_pcdata).set_value("  ");
        m.append_child(pugi::node_pcdata).set_value("\r\n");
        m.append_child(pugi::node_comment).set_value("c");
        m.append_child(pugi::node_pcdata).set_value("\t");
      },
      // Comments that hold the references the writer gives for control
      // characters, in a document whose texts hold line ends.
      [](pugi::xml_node r) {
        r.append_child(pugi::node_comment).set_value("&#01; &#02; &#03; &#14;");
        r.append_child("T").text().set("a\r\nb\n&#01;");
        r.append_child(pugi::node_pi).set_name("pi");
        r.last_child().set_value("&#04;&#05;");
      },
      // A protocol reply as the server's writers build it.
      [](pugi::xml_node r) {
        pugi::xml_node reply = r.append_child("Reply");
        reply.append_child("Result").text().set("Success");
        reply.append_child("ErrorText").text().set("");
        reply.append_child("UsedDB").text().set(" ");
        pugi::xml_node rec = r.append_child("List").append_child("Records");
        rec.append_child("Item").text().set("k@#13;@#10;v");
        rec.append_child("Item").text().set("");
      },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    pugi::xml_document doc;
    kovel::SetDocumentEncoding(doc, "Shift_JIS");
    cases[i](doc.append_child("Message"));
    pugi::xml_document viaLines;
    kovel::LoadLines(viaLines, kovel::SaveLines(doc));
    // Settled already exactly when settling changes nothing.
    EXPECT_EQ(kovel::IsSettled(doc), Tree(doc) == Tree(viaLines));
    kovel::SettleDocument(doc);
    EXPECT_EQ(Tree(doc), Tree(viaLines));
    EXPECT_EQ(kovel::SaveLines(doc), kovel::SaveLines(viaLines));
    EXPECT_TRUE(kovel::IsSettled(doc));
  }
}

// A text of blanks only is a text when it is all its element holds, on one
// line; blanks beside other nodes, or with a line end, are the layout.
TEST(XmlLines, BlanksAreATextOnlyAsAnElementsWholeText) {
  pugi::xml_document doc;
  LoadLines(doc, {kSjisDecl, "<M>", "  <One>   </One>", "  <Tab>\t</Tab>", "  <Empty>", "  </Empty>",
                  "  <Mixed>  <X>x</X>  </Mixed>", "  <Note>  <!-- n -->  </Note>", "</M>"});
  const pugi::xml_node m = doc.child("M");
  EXPECT_STREQ(m.child("One").text().get(), "   ");
  EXPECT_STREQ(m.child("Tab").text().get(), "\t");
  EXPECT_FALSE(m.child("Empty").first_child());
  EXPECT_EQ(Tree(m.child("Mixed")), "2 [X] []\n  3 [] [x]\n");
  EXPECT_EQ(Tree(m.child("Note")), "5 [] [ n ]\n");
  EXPECT_EQ(SaveLines(doc), (Lines{kSjisDecl, "<M>", "  <One>   </One>", "  <Tab>\t</Tab>",
                                   "  <Empty></Empty>", "  <Mixed>", "    <X>x</X>", "  </Mixed>",
                                   "  <Note>", "    <!-- n -->", "  </Note>", "</M>"}));
}

// Line ends that a reader would not keep are written as references: a CR,
// and the LF of a text of blanks only. A LF in a text with more than
// blanks is written raw, as ever (a multi-line text stands on lines of its
// own), and so is everything else. Every reader reads each back whole.
TEST(XmlLines, LineEndsReadersWouldNotKeepAreWrittenAsReferences) {
  struct Case {
    const char* text;
    const char* written;  // the element as written, its lines joined by "\n"
  };
  const Case cases[] = {
      {"\n", "  <V>&#10;</V>"},
      {"\r", "  <V>&#13;</V>"},
      {" \n ", "  <V> &#10; </V>"},
      {"\t\r\n\t", "  <V>\t&#13;&#10;\t</V>"},
      {"a\rb", "  <V>a&#13;b</V>"},
      {"a\r\nb", "  <V>a&#13;\nb</V>"},
      {"k@#13;@#10;v", "  <V>k@#13;@#10;v</V>"},
      // As ever: a LF among other characters, blanks on one line, the rest.
      {"a\nb\n", "  <V>a\nb\n</V>"},
      {"\n1,2,\n3\n", "  <V>\n1,2,\n3\n</V>"},
      {"   ", "  <V>   </V>"},
      {"a\tb & <c>", "  <V>a\tb &amp; &lt;c&gt;</V>"},
      {"", "  <V></V>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    pugi::xml_document doc;
    SetDocumentEncoding(doc, "Shift_JIS");
    pugi::xml_node m = doc.append_child("M");
    m.append_child("V").text().set(c.text);
    m.append_child("W").append_child(pugi::node_cdata).set_value("x");
    const Lines lines = SaveLines(doc);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), (Lines{kSjisDecl, "<M>"}));
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"  <W><![CDATA[x]]></W>", "</M>"}));
    std::string written;
    for (auto l = lines.begin() + 2; l != lines.end() - 2; ++l) written += (written.empty() ? "" : "\n") + *l;
    EXPECT_EQ(written, c.written);
    pugi::xml_document viaLines, viaBytes, strict;
    LoadLines(viaLines, lines);
    LoadCheckedBytes(viaBytes, SaveBytes(doc));
    EXPECT_STREQ(viaLines.child("M").child("V").text().get(), c.text);
    EXPECT_STREQ(viaBytes.child("M").child("V").text().get(), c.text);
    // A reader of its own keeps them too.
    ASSERT_TRUE(strict.load_string(SaveText(doc).c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single));
    EXPECT_STREQ(strict.child("M").child("V").text().get(), c.text);
  }
}

// A text of blanks only is a text when it is all its element holds, on one
// line; blanks beside other nodes, or with a line end, are the layout;
// blanks given as references are a text wherever they stand.
TEST(XmlLines, BlanksGivenAsReferencesAreAText) {
  pugi::xml_document doc;
  LoadLines(doc, {"<M>", "  <Ref>&#10;</Ref>", "  <Mixed> &#13;&#10; </Mixed>", "  <Around>",
                  "  &#32;", "  </Around>", "  <Beside>&#10;<X>x</X>", "  </Beside>", "</M>"});
  const pugi::xml_node m = doc.child("M");
  EXPECT_STREQ(m.child("Ref").text().get(), "\n");
  EXPECT_STREQ(m.child("Mixed").text().get(), " \r\n ");
  EXPECT_STREQ(m.child("Around").text().get(), "\n   \n  ");
  EXPECT_EQ(Tree(m.child("Beside")), "3 [] [\n]\n2 [X] []\n  3 [] [x]\n");
}

// Why LoadCheckedBytes refuses Bytes ("" when it takes them); a document
// it refuses is left empty.
std::string CheckedLoadRefusal(const std::string& Bytes) {
  pugi::xml_document doc;
  doc.append_child("Old");
  try {
    LoadCheckedBytes(doc, Bytes);
  } catch (const EXMLDocError& e) {
    EXPECT_FALSE(doc.first_child());
    return e.what();
  }
  return "";
}

// A peer's document is refused whole, the reason named. The lenient
// LoadBytes, which reads the server's own files, still takes what the
// writer would drop.
TEST(XmlLines, CheckedLoadNamesWhatItRefuses) {
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"<A>a&#0;b</A>", "XML document holds a reference to U+0000, a character XML does not allow (at offset 4)"},
      {"<A v=\"&#x1b;\"/>", "a reference to U+001B, a character XML does not allow (at offset 6)"},
      {"<A>&#99999999999;</A>", "a reference to no character (at offset 3)"},
      {"<A>\x01</A>", "XML document holds U+0001, a character XML does not allow (at offset 3)"},
      {"<A>\xEF\xBF\xBF</A>", "U+FFFF, a character XML does not allow (at offset 3)"},
      {"<A>\xC3(</A>", "XML document holds bytes that are no UTF-8 (at offset 3)"},
      {kSjisDecl + "<A>\x81</A>", "XML document declared Shift_JIS holds bytes that are no CP932 character"},
      // What opens a comment, a section or an instruction inside a quoted
      // value, or a doctype's own quoting, opens none: the reference after
      // it is still read (each of these loads and cuts the text at "a").
      {"<A v=\"<?\">a&#0;b</A>", "a reference to U+0000, a character XML does not allow (at offset 11)"},
      {"<A v='<!--'>a&#1;b</A><!-- -->", "a reference to U+0001, a character XML does not allow (at offset 13)"},
      {"<A v=\"<![CDATA[\">a&#0;b</A><!-- ]]> -->", "a reference to U+0000"},
      {"<?xml version=\"1.0\" encoding=\"x&#0;\"?><A/>", "a reference to U+0000"},
      {"<?XML v=\"?>\" w=\"<!--\" x=\"&#0;\"/><A/><!-- -->", "a reference to U+0000"},
      {"<!DOCTYPE A [<!ENTITY e \"<?\">]><A>a&#0;b</A>", "a reference to U+0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string why = CheckedLoadRefusal(c.bytes);
    EXPECT_NE(why.find(c.message), std::string::npos) << (why.empty() ? "no error" : why);
  }
  pugi::xml_document doc;
  EXPECT_NO_THROW(LoadCheckedBytes(doc, "<A><![CDATA[&#0;]]><!-- &#1; --><?pi &#0;?>&#xD7FF;&#x10FFFF;</A>"));
  EXPECT_NO_THROW(LoadCheckedBytes(doc, "<?xml-stylesheet &#0;?><A v=\"a>b\" w='\"'><!-- &#1; --></A>"));
  EXPECT_NO_THROW(LoadBytes(doc, "<A>a&#1;b</A>"));
  EXPECT_STREQ(doc.child("A").text().get(), "a\x01" "b");
}

// The check passes over plain text several bytes at a time: a fault is
// found, at its own offset, wherever it stands in a long text, and what a
// text may hold (line ends, TAB, DEL, other scripts, entities) passes.
TEST(XmlLines, CheckedLoadFindsAFaultAnywhereInALongText) {
  struct Fault {
    std::string bytes;
    const char* what;
  } faults[] = {
      {"\x01", "U+0001, a character XML does not allow"},
      {"\x1F", "U+001F, a character XML does not allow"},
      {"&#0;", "a reference to U+0000"},
      {"&#x1b;", "a reference to U+001B"},
      {"\xC3(", "bytes that are no UTF-8"},
      {"\xEF\xBF\xBE", "U+FFFE, a character XML does not allow"},
  };
  for (const Fault& f : faults) {
    for (std::size_t k = 0; k < 20; ++k) {
      const std::string text = "<A>\r\n" + std::string(k, 'a') + f.bytes + std::string(20, 'b') + "</A>";
      SCOPED_TRACE(text);
      const std::string why = CheckedLoadRefusal(text);
      EXPECT_NE(why.find(f.what), std::string::npos) << (why.empty() ? "no error" : why);
      EXPECT_NE(why.find("(at offset " + std::to_string(5 + k) + ")"), std::string::npos) << why;
    }
  }
  const std::string text = "line one\x7F of text\r\n\tcaf\xC3\xA9 &amp; &lt;more&gt; \xE6\x97\xA5\xE6\x9C\xAC &#x41;";
  pugi::xml_document doc;
  ASSERT_NO_THROW(LoadCheckedBytes(doc, "<A>" + text + "</A>"));
  EXPECT_EQ(std::string(doc.child("A").text().get()),
            "line one\x7F of text\n\tcaf\xC3\xA9 & <more> \xE6\x97\xA5\xE6\x9C\xAC A");
}

// SaveBytesAs gives the bytes of the document with another declared
// encoding, and leaves the document as it was.
TEST(XmlLines, SaveBytesAsIsSaveBytesWithTheEncodingSet) {
  const char* const docs[] = {
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><M><T>\xE6\x97\xA5 &amp; x</T></M>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><M><T>\xE6\x97\xA5</T></M>",
      "<?xml version=\"1.0\"?><M><T>a</T></M>",
      "<M><T>encoding=\"Shift_JIS\"</T></M>",
  };
  for (const char* text : docs) {
    for (const char* encoding : {"utf-8", "Shift_JIS"}) {
      SCOPED_TRACE(std::string(text) + " as " + encoding);
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(text, pugi::parse_default | pugi::parse_declaration));
      const kovel::Lines before = kovel::SaveLines(doc);
      pugi::xml_document copy;
      copy.reset(doc);
      kovel::SetDocumentEncoding(copy, encoding);
      EXPECT_EQ(kovel::SaveBytesAs(doc, encoding), kovel::SaveBytes(copy));
      EXPECT_EQ(kovel::SaveLines(doc), before);
    }
  }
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

