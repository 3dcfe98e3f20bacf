// Documents as files: a byte that is no character of the encoding a file is
// read in is refused where it stands, with its offset; a file's saved
// bytes load again as the document saved, or are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "DomTree.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace {

using namespace kovel;
using kovel_test::Tree;

const std::string kSjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";
const std::string kUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

std::string Message(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(XmlFile, AByteThatIsNoCharacterIsRefusedWhereverItStandsWithItsOffset) {
  // The offset is that of Bad in Before + Bad + After, counted in the
  // file's own bytes (CP932 in a Shift_JIS file).
  struct Case {
    const char* what;
    std::string before, bad, after;
    const char* readAs;
  };
  const std::string sjisKanji = kSjis + platform::Utf8ToCp932("<Doc><T>日本語～");
  const Case cases[] = {
      {"an element name", kSjis + "<Doc><Note", "\xFF", ">x</Note\xFF></Doc>", "Shift_JIS"},
      {"a text after kanji", sjisKanji, "\x80", "</T></Doc>", "Shift_JIS"},
      {"an attribute name", kSjis + "<Doc a", "\xFD", "=\"1\"/>", "Shift_JIS"},
      {"an attribute value", kSjis + "<Doc a=\"", "\xA0", "\"/>", "Shift_JIS"},
      {"an instruction target", kSjis + "<?pi", "\xFE", " x?><Doc/>", "Shift_JIS"},
      {"a comment", kSjis + "<Doc><!-- ", "\xFF", " --></Doc>", "Shift_JIS"},
      {"a lead byte whose trail makes no pair", kSjis + "<Doc>", "\x81", "<x/></Doc>", "Shift_JIS"},
      {"a lead byte that ends the file", kSjis + "<Doc/>", "\x81", "", "Shift_JIS"},
      {"a UTF-8 element name", kUtf8 + "<Doc><Note", "\xFF", "/></Doc>", "UTF-8"},
      {"CP932 kanji in an undeclared file", "<Doc>", "\x93", "\xFA</Doc>", "UTF-8"},
      {"an overlong form", kUtf8 + "<Doc>", "\xC0", "\x80</Doc>", "UTF-8"},
      {"a surrogate", kUtf8 + "<Doc>", "\xED", "\xA0\x80</Doc>", "UTF-8"},
      {"a character cut short", kUtf8 + "<Doc>日本", "\xE6", "</Doc>", "UTF-8"},
      {"a file declared in another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Doc>caf", "\xE9", "</Doc>", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.before + c.bad + c.after;
    char at[48];
    std::snprintf(at, sizeof at, "(0x%02X at offset %zu)", static_cast<unsigned>(static_cast<unsigned char>(c.bad[0])),
                  c.before.size());
    for (bool doctype : {false, true}) {
      pugi::xml_document doc;
      const std::string why = Message([&] { doctype ? LoadBytesWithDoctype(doc, bytes) : LoadBytes(doc, bytes); });
      EXPECT_NE(why.find(std::string("a byte that is no ") + c.readAs + " character " + at), std::string::npos)
          << why;
      EXPECT_FALSE(doc.first_child());
    }
  }
  // A declaration of another encoding says how the file was read.
  EXPECT_NE(Message([] {
              pugi::xml_document doc;
              LoadBytes(doc, "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><Doc>\xA4\xA2</Doc>");
            }).find("a document declared \"EUC-JP\" is read as UTF-8"),
            std::string::npos);
}

// Hand-written files as a server may find them, each saved and loaded
// again: the same document, and the same bytes at the next save. In a
// Shift_JIS file a character CP932 lacks comes back as the reference it
// is written as, never as "?".
TEST(XmlFile, SavedFilesLoadAgainAsTheSameDocument) {
  struct Case {
    const char* what;
    std::string text;   // UTF-8; CP932 on disk when declared Shift_JIS
    std::string holds;  // what the saved bytes hold, as bytes
  };
  const Case cases[] = {
      {"references to characters Shift_JIS lacks",
       kSjis + "<Doc a=\"x&#x1F600;y\"><T>a&#x1F600;b 日本～</T><U>&#xE9;</U></Doc>", "&#x1F600;"},
      {"references to look-alikes", kSjis + "<Doc a=\"&#xA5;\"><T>&#xA5;100 &#x301C;&#x2014; \\～―</T></Doc>",
       "<T>&#xA5;100 &#x301C;&#x2014; \\\x81\x60\x81\x5C</T>"},
      {"numbered, private and doubled characters", kSjis + "<Doc><T>①Ⅸ㈱≒∵￢\xEE\x80\x80</T></Doc>",
       platform::Utf8ToCp932("①Ⅸ㈱≒∵￢\xEE\x80\x80")},
      {"sections of every kind",
       kSjis + "<!DOCTYPE Doc [\r\n<!ENTITY e \"値\">\r\n]>\r\n<?pi 計器 a?>\r\n<Doc><!-- 注意 -->"
               "<![CDATA[<生> & ]]><T>一行\r\n二行</T><B>&#13;</B><C>   </C></Doc>",
       "<![CDATA["},
      {"names in kanji", kSjis + "<文書 属性=\"値\"><項目>1</項目></文書>", platform::Utf8ToCp932("<項目>")},
      {"a UTF-8 file with names Shift_JIS lacks", kUtf8 + "<D😀 a😀=\"😀\"><T>😀</T></D😀>", "D😀"},
      {"a file declared in another encoding, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\r\n<Doc>日本</Doc>", "日本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool sjis = c.text.find("Shift_JIS") != std::string::npos;
    const std::string file = sjis ? platform::Utf8ToCp932(c.text) : c.text;
    ASSERT_EQ(std::count(file.begin(), file.end(), '?'), std::count(c.text.begin(), c.text.end(), '?'));
    pugi::xml_document doc;
    LoadBytesWithDoctype(doc, file);
    const std::string bytes = SaveFileBytes(doc);
    EXPECT_NE(bytes.find(c.holds), std::string::npos) << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '?'), std::count(file.begin(), file.end(), '?'))
        << "a character written as '?': " << bytes;
    pugi::xml_document back;
    LoadBytesWithDoctype(back, bytes);
    EXPECT_EQ(Tree(back), Tree(doc));
    EXPECT_EQ(SaveFileBytes(back), bytes);
  }
}

// What cannot be written so that it loads again is refused before a byte
// is written: a character Shift_JIS lacks where no reference can stand,
// bytes that are no UTF-8, a nesting the loader does not take.
TEST(XmlFile, WhatWouldNotLoadAgainIsRefusedNotWrittenAsQuestionMarks) {
  struct Case {
    const char* what;
    void (*change)(pugi::xml_document& Doc);
    const char* refusal;
  };
  const Case cases[] = {
      {"an element name", [](pugi::xml_document& d) { d.document_element().append_child("X😀"); },
       "the element name X😀 cannot be written in Shift_JIS: U+1F600 has no Shift_JIS form"},
      {"an attribute name", [](pugi::xml_document& d) { d.document_element().append_attribute("a😀") = "1"; },
       "the attribute name a😀 of Doc cannot be written in Shift_JIS"},
      {"an instruction target",
       [](pugi::xml_document& d) { d.document_element().append_child(pugi::node_pi).set_name("pi😀"); },
       "the instruction pi😀 cannot be written in Shift_JIS"},
      {"an instruction's text",
       [](pugi::xml_document& d) {
         pugi::xml_node pi = d.document_element().append_child(pugi::node_pi);
         pi.set_name("pi");
         pi.set_value("v😀");
       },
       "the text of the instruction pi cannot be written in Shift_JIS"},
      {"a comment", [](pugi::xml_document& d) { d.document_element().append_child(pugi::node_comment).set_value("😀"); },
       "a comment in Doc cannot be written in Shift_JIS"},
      {"a look-alike in a comment",
       [](pugi::xml_document& d) { d.document_element().append_child(pugi::node_comment).set_value("¥100"); },
       "a comment in Doc cannot be written in Shift_JIS: U+00A5 has no Shift_JIS form"},
      {"a CDATA section",
       [](pugi::xml_document& d) { d.document_element().append_child(pugi::node_cdata).set_value("😀"); },
       "a CDATA section in Doc cannot be written in Shift_JIS"},
      {"a doctype",
       [](pugi::xml_document& d) {
         d.insert_child_after(pugi::node_doctype, d.first_child()).set_value("Doc [<!ENTITY e \"😀\">]");
       },
       "the doctype cannot be written in Shift_JIS"},
      {"a text of bytes that are no UTF-8",
       [](pugi::xml_document& d) { d.document_element().append_child("T").text().set("a\xFF"); },
       "a text in T cannot be written in Shift_JIS: it holds bytes that are no UTF-8"},
      {"a nesting deeper than the loader takes",
       [](pugi::xml_document& d) {
         pugi::xml_node n = d.document_element();
         for (int i = 0; i <= kMaxDocumentDepth; ++i) n = n.append_child("a");
       },
       "the document would not load again: XML document is nested deeper than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document doc;
    LoadBytes(doc, kSjis + "<Doc><T>x</T></Doc>");
    c.change(doc);
    EXPECT_NE(Message([&] { SaveFileBytes(doc); }).find(c.refusal), std::string::npos)
        << Message([&] { SaveFileBytes(doc); });
    // The writer of documents on the wire refuses the same, but for what
    // only loading the bytes again finds.
    if (std::string_view(c.refusal).find("would not load again") == std::string_view::npos) {
      EXPECT_NE(Message([&] { SaveBytes(doc); }).find(c.refusal), std::string::npos) << Message([&] { SaveBytes(doc); });
    }
  }
  // The same bytes in a UTF-8 file are refused by the loader's own check.
  pugi::xml_document utf8;
  LoadBytes(utf8, kUtf8 + "<Doc/>");
  utf8.document_element().text().set("a\xFF");
  EXPECT_NE(Message([&] { SaveFileBytes(utf8); }).find("would not load again: XML document holds a byte that is no UTF-8"),
            std::string::npos);
}

}  // namespace
