// The bridge between the three forms of a document: the pugixml DOM, the
// caller's lines, and the bytes on the wire or on disk.
//
// Serialised documents keep one element per line with a two-space indent:
// every closing tag of an element with element children stands on its own
// line, and an element whose only child is text stays on one line. Empty
// elements are written as a start and an end tag ("<MsgID></MsgID>").
//
// Characters XML 1.0 forbids (control characters but TAB, LF and CR; U+FFFE
// and U+FFFF) are dropped from texts and attribute values when a document
// is serialised: a document we write always parses with a strict parser.
// A peer's document that holds one is refused whole (LoadCheckedBytes), so
// what is dropped here is text from elsewhere: a device's line, a file.
//
// A text keeps its line ends as they are ("a\rb" stays "a\rb", "\n" stays
// "\n"): a CR, and a LF of a text of blanks only, are written as
// character references ("&#13;", "&#10;"); a LF in a text that holds more
// than blanks is written raw, as it always was, and a multi-line text
// stands on lines of its own. A CDATA section's line ends are raw (read
// back as "\n"), and so are those of comments, processing instructions
// and doctypes, which are read back as "\n" too.
//
// Raw blanks beside other nodes, and raw blanks with a line end ("<List>"
// and "</List>" on two lines), are layout and are not read as a text; raw
// blanks that are all their element holds ("<Value>   </Value>") are, and
// so are blanks written as references anywhere ("</a>&#09;<b>"). So every
// text a document holds is written to be read back: a text of blanks only
// beside other nodes has its blanks written as references ("&#09;",
// "&#32;"). Readers that want a value trimmed trim it.
//
// Lines hold UTF-8 whatever the declaration says; the declaration names the
// encoding of the bytes. A document declared "Shift_JIS" is CP932 as bytes.
// A declaration is read as XML writes one (DeclaredEncoding), wherever a
// document comes from, so that the encoding its bytes are read in is the
// one it names; a document whose declaration is written otherwise does not
// parse.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/Lines.h"
#include "kovel/ShiftJisBytes.h"
#include "kovel/XmlChars.h"

namespace kovel {

// Parses lines (UTF-8, joined with line ends) into doc. Throws EXMLDocError
// when they do not form a document with a root element, or their
// declaration is not written as XML has it (DeclaredEncoding) or stands
// elsewhere than at the start; doc is then empty.
void LoadLines(pugi::xml_document& doc, const Lines& lines);

// The serialised form of doc as lines (the declaration is line 1).
Lines SaveLines(const pugi::xml_document& doc);

// Gives doc the form it has after SaveLines and LoadLines, without the
// text: characters XML 1.0 forbids are dropped from texts and attribute
// values, texts side by side become one, line ends in CDATA sections,
// comments, processing instructions and doctypes become "\n", an
// instruction's value loses the blanks it starts with, and empty texts
// go. What a reader of doc sees is then what it would see had doc passed
// through its lines. In-process calls hand documents over in this form.
void SettleDocument(pugi::xml_document& doc);
// True when SettleDocument would change nothing in doc.
bool IsSettled(const pugi::xml_document& doc);
// One text of an element as a settled document holds it: without the
// characters XML 1.0 forbids ("" when nothing else is left, and a
// settled document holds no such text).
std::string SettledText(std::string_view text);

// The same serialisation as one text with "\r\n" line ends (UTF-8).
std::string SaveText(const pugi::xml_document& doc);

// The encoding the XML declaration at the start of text names; "" when it
// names none or there is none. Blanks and a UTF-8 byte order mark may come
// before it. The declaration is read by XML's grammar: "<?xml", version
// ("1." and digits), then encoding (a letter, then letters, digits, ".",
// "_" and "-") and standalone ("yes" or "no") when given, each value in
// single or double quotes, "?>". Every document this library reads is
// read in the encoding this names. Throws EXMLDocError for a declaration
// written otherwise: another pseudo-attribute, another order, a reference
// in a value, "<?XML".
std::string DeclaredEncoding(std::string_view text);

// The encoding named by the declaration, or "" when there is none.
std::string DocumentEncoding(const pugi::xml_document& doc);

// Sets (or adds) the declaration's encoding, in its place after version.
void SetDocumentEncoding(pugi::xml_document& doc, std::string_view encoding);

// Parses document bytes: the encoding is taken from the document's own
// declaration (CP932 for Shift_JIS, else UTF-8). Throws EXMLDocError, also
// for a byte that begins no character of that encoding, wherever it stands
// (a name, a text, a value, an instruction), naming the byte and its
// offset: it is never read as another character. Files are read with it.
void LoadBytes(pugi::xml_document& doc, std::string_view bytes);
// LoadBytes that keeps a doctype the bytes hold as a node, written again
// on save (a file's, which is saved as the user wrote it).
void LoadBytesWithDoctype(pugi::xml_document& doc, std::string_view bytes);

// LoadBytes for a document from a peer, which must be sound before any
// of it is read: bytes that are no character of the declared encoding
// (CP932 for Shift_JIS, else UTF-8) and characters XML 1.0 does not allow,
// written or as references ("&#0;", "&#27;"), are refused whole with an
// EXMLDocError naming the rule, where the lenient parser would cut the text
// at a "&#0;" or take the rest as it came.
void LoadCheckedBytes(pugi::xml_document& doc, std::string_view bytes);

// Serialises doc into bytes of the encoding its declaration names. In
// Shift_JIS a character CP932 cannot hold is written as a character
// reference in a text or an attribute value; anywhere else it raises
// EXMLSaveError (ShiftJisBytes, kovel/ShiftJisBytes.h).
std::string SaveBytes(const pugi::xml_document& doc);
// The bytes SaveBytes gives for doc with its declared encoding set to
// encoding (SetDocumentEncoding), without changing doc.
std::string SaveBytesAs(const pugi::xml_document& doc, std::string_view encoding);

// Lines <-> bytes without keeping a DOM (parse, then serialise).
std::string LinesToBytes(const Lines& lines);
Lines BytesToLines(std::string_view bytes);

}  // namespace kovel
