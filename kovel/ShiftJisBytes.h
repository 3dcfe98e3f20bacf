// A document written in Shift_JIS: its serialisation in CP932, with a
// character reference for each character CP932 cannot hold where XML
// allows one. Every writer of Shift_JIS documents (replies, requests,
// saved files) goes through it, so no such character is ever written as
// "?" or as a look-alike (platform/text/Cp932.h): a text or an attribute
// value carries it as "&#x20AC;" and reads back as itself; a name, an
// instruction, a comment, a CDATA section or a doctype cannot carry it,
// and the document is refused, naming the place and the character.
#pragma once

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace kovel {

// A document that cannot be written as bytes that read back as itself.
// The message names what stands in the way.
class EXMLSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text, the serialisation of Doc (UTF-8, as SaveText writes it), in
// CP932. A character CP932 cannot hold is written as a character
// reference ("&#x1F600;") in a text or an attribute value; anywhere else
// (an element, attribute or instruction name, an instruction's text, a
// comment, a CDATA section, a doctype, the declaration) EXMLSaveError
// names the place and the character ("the element name ... cannot be
// written in Shift_JIS: U+1F600 has no Shift_JIS form"), as it does for
// bytes that are no UTF-8.
std::string ShiftJisBytes(const pugi::xml_document& Doc, std::string Text);

}  // namespace kovel
