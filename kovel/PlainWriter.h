// The plain writer: the text of a document of the common form, written in
// one walk over its tree. Replies and requests are made of a declaration
// and elements with attributes and texts that need no character
// reference, and hold no character XML forbids; such a document is
// written here straight into its text, byte for byte what the general way
// (pugixml's writer with our layout, kovel/XmlLines.h) gives: indented by
// two blanks per level, no empty-element tags, "\r\n" line ends, a text
// on its element's line.
//
// Anything else (a comment, an instruction, a CDATA section, a text of
// blanks, a "\r" in a text, a forbidden character, a node without a name,
// nesting deeper than kMaxDocumentDepth) makes a writer answer false: the
// caller then goes the general way, which knows every form.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace kovel {

class TXmlDraft;

// Writes the text of Doc into Out (its lines each ended by "\r\n"; a
// document without a declaration is given "<?xml version=\"1.0\"?>").
// False, Out undefined, for a document that is not of the common form.
bool WritePlainText(std::string& Out, const pugi::xml_document& Doc);

// Writes the text of a reply given as its template's text cut in pieces
// (kovel/KovelTools.h) and the draft of its blocks: Pieces[0], Texts[0],
// Pieces[1], ... Texts[4], Pieces[5], the draft's tops of the Reply place,
// each on a line of its own at depth 2, Pieces[6], its tops of the Root
// place at depth 1, Pieces[7]. Each text, followed by a zero, is written
// as the text of an element ("": none). False, Out undefined, for a text
// or a block the plain writer leaves to the general way.
bool WriteCutText(std::string& Out, const std::string (&Pieces)[8], const std::string_view (&Texts)[5],
                  const TXmlDraft& Draft);

}  // namespace kovel
