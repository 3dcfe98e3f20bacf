// Documents kept as files (the configuration file, the master file, user
// records, configuration stores, the alarm device list): the bytes a file
// is saved with. A file the server saves always loads again (LoadBytes,
// kovel/XmlLines.h) as the document it saved; what cannot be written so is
// refused before anything is written, never written as "?".
#pragma once

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace kovel {

// A document that cannot be saved as a file that loads again. The message
// names what stands in the way.
class EXMLSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of Doc in the encoding its declaration names, as SaveBytes
// writes them, with two differences:
// - in a Shift_JIS document a character CP932 cannot hold is written as a
//   character reference ("&#x1F600;") where XML allows one, in a text or
//   an attribute value, so it survives the round trip; anywhere else (an
//   element, attribute or instruction name, an instruction's text, a
//   comment, a CDATA section, a doctype) it cannot be written, and
//   EXMLSaveError names the place and the character ("... cannot be
//   written in Shift_JIS: U+1F600 has no Shift_JIS form");
// - the bytes are loaded again before they are handed out: a document
//   that would not load (bytes that are no UTF-8 in one, a nesting deeper
//   than the loader takes) raises EXMLSaveError with the loader's reason.
std::string SaveFileBytes(const pugi::xml_document& Doc);

}  // namespace kovel
