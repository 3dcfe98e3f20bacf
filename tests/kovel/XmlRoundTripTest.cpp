// A document read in the encoding its declaration names, and read back the
// same after it is saved: the declaration's grammar, and load -> save ->
// load as a fixed point over documents that mix line ends, blanks,
// references, instructions and sections.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "DomTree.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace {

using kovel_test::Tree;

// The one function that reads a declaration decides the encoding of every
// load: what it names is what the bytes are read in and what the document
// says afterwards; a declaration written otherwise is refused by every
// reader, whatever the parser would make of it.
TEST(XmlDeclaration, TheEncodingIsReadByItsNameInXmlsGrammar) {
  struct Case {
    const char* what;
    std::string head;     // what stands before the root element
    const char* named;    // the encoding read, or nullptr when refused
    const char* refusal;  // part of the refusal's text
  };
  const Case cases[] = {
      {"version only", "<?xml version=\"1.0\"?>", "", nullptr},
      {"all three, single quotes", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>", "utf-8", nullptr},
      {"blanks everywhere they may stand", "<?xml\tversion = \"1.1\"\r\n encoding =\"Shift_JIS\" standalone= 'no' ?>",
       "Shift_JIS", nullptr},
      {"blanks and a byte order mark before it", "\xEF\xBB\xBF\r\n <?xml version=\"1.0\" encoding=\"utf-8\"?>", "utf-8",
       nullptr},
      {"no declaration, an instruction first", "<?xml-stylesheet href=\"s.css\"?>", "", nullptr},
      // Each of these names an encoding the parser would have taken while
      // the bytes were read in another.
      {"a pseudo-attribute of another name first",
       "<?xml version=\"1.0\" xencoding=\"Shift_JIS\" encoding=\"utf-8\"?>", nullptr,
       "at offset 20: expected encoding, standalone or \"?>\""},
      {"a pseudo-attribute of another name after", "<?xml version=\"1.0\" encoding=\"utf-8\" xencoding=\"Shift_JIS\"?>",
       nullptr, "at offset 37: expected standalone or \"?>\""},
      {"encoding twice", "<?xml version=\"1.0\" encoding=\"utf-8\" encoding=\"Shift_JIS\"?>", nullptr,
       "expected standalone or \"?>\""},
      {"encoding before version", "<?xml encoding=\"Shift_JIS\" version=\"1.0\"?>", nullptr, "expected version"},
      {"standalone before encoding", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"Shift_JIS\"?>", nullptr,
       "expected \"?>\""},
      {"a reference in the name", "<?xml version=\"1.0\" encoding=\"&#83;hift_JIS\"?>", nullptr,
       "at offset 30: expected an encoding name"},
      {"upper case", "<?XML version=\"1.0\" encoding=\"Shift_JIS\"?>", nullptr, "at offset 0: expected \"<?xml\""},
      {"no version", "<?xml encoding=\"utf-8\"?>", nullptr, "expected version"},
      {"nothing", "<?xml?>", nullptr, "expected version"},
      {"version 2", "<?xml version=\"2.0\"?>", nullptr, "expected a version 1.x"},
      {"an unquoted value", "<?xml version=1.0?>", nullptr, "expected a quoted value"},
      {"no blank between", "<?xml version=\"1.0\"encoding=\"utf-8\"?>", nullptr, "expected encoding, standalone"},
      {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?>", nullptr, "expected standalone \"yes\""},
      {"no end", "<?xml version=\"1.0\" encoding=\"utf-8\"", nullptr, "expected standalone or \"?>\""},
      {"after a comment", "<!-- c --><?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", nullptr,
       "XML declaration allowed only at the start of the document"},
      {"twice", "<?xml version=\"1.0\"?><?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", nullptr,
       "XML declaration allowed only at the start of the document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A body of two characters beyond ASCII, in the encoding named.
    const bool sjis = c.named != nullptr && platform::IsShiftJisName(c.named);
    const std::string text = c.head + "\r\n<M><T>日本</T></M>\r\n";
    const std::string bytes = sjis ? platform::Utf8ToCp932(text) : text;
    pugi::xml_document lenient, checked, lines;
    lenient.append_child("Old");
    if (c.named == nullptr) {
      try {
        kovel::LoadBytes(lenient, bytes);
        ADD_FAILURE() << "loaded";
      } catch (const kovel::EXMLDocError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_FALSE(lenient.first_child());
      EXPECT_THROW(kovel::LoadCheckedBytes(checked, bytes), kovel::EXMLDocError);
      EXPECT_THROW(kovel::LoadLines(lines, {text}), kovel::EXMLDocError);
      continue;
    }
    EXPECT_EQ(kovel::DeclaredEncoding(bytes), c.named);
    ASSERT_NO_THROW(kovel::LoadBytes(lenient, bytes));
    ASSERT_NO_THROW(kovel::LoadCheckedBytes(checked, bytes));
    ASSERT_NO_THROW(kovel::LoadLines(lines, {text}));
    for (const pugi::xml_document* doc : {&lenient, &checked, &lines}) {
      EXPECT_EQ(kovel::DocumentEncoding(*doc), c.named);
      EXPECT_STREQ(doc->child("M").child("T").text().get(), "日本");
      // Saved in the encoding it names, and read back the same.
      EXPECT_EQ(kovel::SaveBytes(*doc).find(platform::Utf8ToCp932("日本")) != std::string::npos, sjis);
      pugi::xml_document again;
      kovel::LoadCheckedBytes(again, kovel::SaveBytes(*doc));
      EXPECT_EQ(kovel::DocumentEncoding(again), c.named);
      EXPECT_EQ(Tree(again.child("M")), Tree(doc->child("M")));
    }
  }
}

// A declaration the document is given keeps XML's order, so the document
// still loads once saved.
TEST(XmlDeclaration, AnEncodingSetTakesItsPlaceBeforeStandalone) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, {"<?xml version=\"1.0\" standalone=\"yes\"?>", "<M>日本</M>"});
  kovel::SetDocumentEncoding(doc, "Shift_JIS");
  EXPECT_EQ(kovel::SaveLines(doc).front(), "<?xml version=\"1.0\" encoding=\"Shift_JIS\" standalone=\"yes\"?>");
  pugi::xml_document back;
  kovel::LoadCheckedBytes(back, kovel::SaveBytes(doc));
  EXPECT_EQ(kovel::DocumentEncoding(back), "Shift_JIS");
  EXPECT_STREQ(back.child("M").text().get(), "日本");
}

// Loads bytes as the server reads its own files (a doctype kept).
void Load(pugi::xml_document& Doc, const std::string& Bytes) { kovel::LoadBytesWithDoctype(Doc, Bytes); }

// Once loaded, a document is a fixed point of save and load, through
// bytes and through lines: the same nodes, the same bytes.
void ExpectFixedPoint(const std::string& Source) {
  pugi::xml_document first;
  ASSERT_NO_THROW(Load(first, Source));
  const std::string saved = kovel::SaveBytes(first);
  pugi::xml_document second;
  ASSERT_NO_THROW(Load(second, saved)) << saved;
  EXPECT_EQ(Tree(second), Tree(first)) << saved;
  EXPECT_EQ(kovel::SaveBytes(second), saved);
  // Lines are the protocol's documents, which hold no doctype.
  if (!first.find_child([](pugi::xml_node n) { return n.type() == pugi::node_doctype; })) {
    pugi::xml_document viaLines;
    kovel::LoadLines(viaLines, kovel::SaveLines(first));
    EXPECT_EQ(Tree(viaLines), Tree(first));
  }
  // What was read is settled: an in-process call hands it over unchanged.
  EXPECT_TRUE(kovel::IsSettled(first));
}

TEST(XmlRoundTrip, TrickyDocumentsReadBackTheSame) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";
  struct Case {
    const char* what;
    std::string source;
    std::string tree;  // what is read, when the case shows it
  };
  const Case cases[] = {
      {"instructions over lines, CR LF, LF and a lone CR",
       decl + "<?app a=\"1\"\r\n  b=\"2\"?>\r\n<M>\r\n  <?pi one\r\ntwo\nthree\rfour\r\n?>\r\n</M>\r\n",
       "7 [xml] [] version=[1.0] encoding=[Shift_JIS]\n6 [app] [a=\"1\"\n  b=\"2\"]\n2 [M] []\n"
       "  6 [pi] [one\ntwo\nthree\nfour\n]\n"},
      {"a doctype over lines", decl + "<!DOCTYPE M [\r\n<!ENTITY e \"x\">\r\n]>\r\n<M>&e;</M>\r\n", ""},
      {"a comment over lines", decl + "<M>\r\n  <!-- one\r\n  two\r -->\r\n</M>\r\n", ""},
      {"a tab between two elements", decl + "<M><a></a>&#09;<b></b></M>",
       "7 [xml] [] version=[1.0] encoding=[Shift_JIS]\n2 [M] []\n  2 [a] []\n  3 [] [\t]\n  2 [b] []\n"},
      {"blanks first and last beside an element", decl + "<M>&#32;<a/>&#32;&#9;</M>",
       "7 [xml] [] version=[1.0] encoding=[Shift_JIS]\n2 [M] []\n  3 [] [ ]\n  2 [a] []\n  3 [] [ \t]\n"},
      {"blanks beside a comment, an instruction and a section",
       decl + "<M><a/>&#9;<!-- c -->&#32; <?p?> &#13;&#10; <![CDATA[x]]>&#32;</M>", ""},
      {"blanks as an element's whole text", decl + "<M><V>&#32;</V><W> </W><X>\t</X><Y>&#9;&#32;</Y></M>", ""},
      {"line ends among blanks and in texts", decl + "<M><a/> &#10; <b>x\r\ny\rz</b>&#13;<c/>\r\n</M>", ""},
      {"mixed content", decl + "<M>lead<K>k</K>mid<![CDATA[<cd>\r\n]]><!-- c -->tail</M>", ""},
      {"attributes with line ends and tabs", decl + "<M a=\"1&#10;2&#9;3&#13;\" b='\t'/>", ""},
      {"Japanese, standalone", "<?xml version=\"1.0\" encoding=\"Shift_JIS\" standalone=\"yes\"?>\r\n" +
                                   platform::Utf8ToCp932("<M><T>日本</T>&#9;<U>～</U></M>"),
       ""},
      {"UTF-8 over lines", "<?xml version='1.0' encoding='utf-8'?>\n<M>\n  <?pi 日\r\n本?>\n  <T>&#32;</T>\n</M>\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFixedPoint(c.source);
    if (!c.tree.empty()) {
      pugi::xml_document doc;
      Load(doc, c.source);
      EXPECT_EQ(Tree(doc), c.tree);
    }
  }
}

// Random mixes of blanks, line ends and references beside elements,
// comments, instructions and sections, nested a little.
class TRandomDocument {
 public:
  explicit TRandomDocument(unsigned Seed) : FRandom(Seed) {}

  std::string Source() { return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<M>" + Content(2) + "</M>\r\n"; }

 private:
  int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }

  std::string Run(const std::vector<std::string>& Pieces) {
    std::string out;
    for (int n = Below(5); n > 0; --n) out += Pieces[Below(static_cast<int>(Pieces.size()))];
    return out;
  }
  std::string Text() { return Run({" ", "\t", "\r", "\n", "\r\n", "&#9;", "&#32;", "&#10;", "&#13;", "x", "&amp;"}); }
  std::string Raw() { return Run({" ", "\t", "\r", "\n", "\r\n", "x"}); }

  std::string Content(int Depth) {
    std::string out;
    for (int n = Below(5); n > 0; --n) {
      switch (Below(Depth > 0 ? 7 : 6)) {
        case 0:
        case 1:
          out += Text();
          break;
        case 2:
          out += "<e>" + Text() + "</e>";
          break;
        case 3:
          out += "<!--" + Raw() + "-->";
          break;
        case 4:
          out += "<?p" + (Below(2) ? " " + Raw() : std::string()) + "?>";
          break;
        case 5:
          out += "<![CDATA[" + Raw() + "]]>";
          break;
        default:
          out += "<n>" + Content(Depth - 1) + "</n>";
          break;
      }
    }
    return out;
  }

  std::mt19937 FRandom;
};

TEST(XmlRoundTrip, RandomMixesOfBlanksLineEndsAndReferencesReadBackTheSame) {
  TRandomDocument random(20240517);
  for (int i = 0; i < 3000; ++i) {
    const std::string source = random.Source();
    SCOPED_TRACE(testing::PrintToString(source));
    ExpectFixedPoint(source);
    if (HasFailure()) break;
  }
}

// A document built in memory, settled, reads as it would after its text:
// random children of every kind, texts side by side among them.
TEST(XmlRoundTrip, RandomBuiltDocumentsSettleAsTheirTextReadsBack) {
  std::mt19937 rng(77);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto value = [&] {
    static const char* const pieces[] = {" ", "\t", "\r", "\n", "x", "<", "&", "\x01"};
    std::string v;
    for (int n = below(5); n > 0; --n) v += pieces[below(8)];
    return v;
  };
  for (int i = 0; i < 2000; ++i) {
    pugi::xml_document doc;
    kovel::SetDocumentEncoding(doc, "Shift_JIS");
    pugi::xml_node m = doc.append_child("M");
    for (pugi::xml_node parent : {m, m.append_child("N")}) {
      for (int n = below(6); n > 0; --n) {
        switch (below(5)) {
          case 0:
          case 1:
            parent.append_child(pugi::node_pcdata).set_value(value().c_str());
            break;
          case 2:
            parent.append_child("e").text().set(value().c_str());
            break;
          case 3:
            parent.append_child(below(2) ? pugi::node_comment : pugi::node_cdata).set_value(value().c_str());
            break;
          default: {
            pugi::xml_node pi = parent.append_child(pugi::node_pi);
            pi.set_name("p");
            pi.set_value(value().c_str());
            break;
          }
        }
      }
    }
    // Control characters a file may hold stay where the writer copies
    // them as they are; the lenient reader reads them.
    const std::string text = kovel::SaveText(doc);
    SCOPED_TRACE(testing::PrintToString(text));
    pugi::xml_document viaLines, viaBytes;
    ASSERT_NO_THROW(kovel::LoadLines(viaLines, kovel::SaveLines(doc)));
    ASSERT_NO_THROW(kovel::LoadBytes(viaBytes, kovel::SaveBytes(doc)));
    EXPECT_EQ(Tree(viaBytes), Tree(viaLines));
    const bool settled = kovel::IsSettled(doc);
    const std::string before = Tree(doc);
    kovel::SettleDocument(doc);
    EXPECT_EQ(Tree(doc), Tree(viaLines));
    EXPECT_EQ(settled, before == Tree(doc));
    EXPECT_TRUE(kovel::IsSettled(doc));
    if (HasFailure()) break;
  }
}

// The wire's text of a document is the general writer's lines joined by
// "\r\n", byte for byte, however it is written: random documents of
// elements, attributes and texts with markup characters, blanks, line
// ends, non-ASCII characters, characters XML forbids, and now and then a
// comment, an instruction or a section.
TEST(XmlRoundTrip, TheWiresTextIsTheWritersLines) {
  std::mt19937 rng(5150);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char* const pieces[] = {"x",  "Ab9", " ",  "\t", "\n", "\r", "&",  "<",
                                       ">",  "\"", "'",  "日本", "\xEF\xBD\x9E", "\xEF\xBF\xBD",
                                       "\xEF\xBF\xBE", "\x01", "]]>", "&amp;"};
  constexpr int kPieces = sizeof pieces / sizeof pieces[0];
  auto value = [&](bool plain) {
    std::string v;
    for (int n = below(4); n > 0; --n) v += pieces[below(plain ? 11 : kPieces)];
    return v;
  };
  auto join = [](const kovel::Lines& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  };
  for (int i = 0; i < 3000; ++i) {
    // Most documents take the common form; a few hold what goes the
    // general way.
    const bool odd = below(4) == 0;
    pugi::xml_document doc;
    if (below(4) != 0) kovel::SetDocumentEncoding(doc, below(2) ? "Shift_JIS" : "utf-8");
    std::vector<pugi::xml_node> open{doc.append_child("Message")};
    for (int n = below(12); n > 0; --n) {
      pugi::xml_node parent = open[static_cast<size_t>(below(static_cast<int>(open.size())))];
      switch (below(odd ? 6 : 4)) {
        case 0:
          parent.append_child(pugi::node_pcdata).set_value(("t" + value(!odd)).c_str());
          break;
        case 1: {
          pugi::xml_node e = parent.append_child(below(2) ? "Item" : "K.v-2");
          for (int a = below(3); a > 0; --a)
            e.append_attribute(a == 1 ? "a" : "b") = value(!odd).c_str();
          if (below(2)) e.text().set(("v" + value(!odd)).c_str());
          break;
        }
        case 2:
        case 3:
          open.push_back(parent.append_child("Block"));
          break;
        case 4:
          parent.append_child(pugi::node_pcdata).set_value(below(2) ? "" : " \t");
          break;
        default: {
          const pugi::xml_node_type kinds[] = {pugi::node_comment, pugi::node_cdata, pugi::node_pi};
          pugi::xml_node c = parent.append_child(kinds[below(3)]);
          if (c.type() == pugi::node_pi) c.set_name("p");
          c.set_value("c x");
          break;
        }
      }
    }
    pugi::xml_document a, b;
    a.reset(doc);
    b.reset(doc);
    const std::string text = kovel::SaveText(a);
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(text, join(kovel::SaveLines(b)));
    if (HasFailure()) break;
  }
  // Deeper than any document that is read, and just within.
  for (int depth : {kovel::kMaxDocumentDepth, kovel::kMaxDocumentDepth + 40}) {
    pugi::xml_document deep, copy;
    pugi::xml_node n = deep.append_child("Message");
    for (int d = 0; d < depth; ++d) n = n.append_child("N");
    n.text().set("x");
    copy.reset(deep);
    EXPECT_EQ(kovel::SaveText(deep), join(kovel::SaveLines(copy))) << depth;
  }
}

}  // namespace
