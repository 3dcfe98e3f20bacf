// Documents kept as files (the configuration file, the master file, user
// records, configuration stores, the alarm device list): the bytes a file
// is saved with. A file the server saves always loads again (LoadBytes,
// kovel/XmlLines.h) as the document it saved; what cannot be written so is
// refused before anything is written, never written as "?".
#pragma once

#include <string>

#include <pugixml.hpp>

#include "kovel/ShiftJisBytes.h"

namespace kovel {

// The bytes of Doc in the encoding its declaration names, as SaveBytes
// writes them (in a Shift_JIS document a character CP932 cannot hold is
// a character reference in a text or an attribute value, and refused
// anywhere else with EXMLSaveError: kovel/ShiftJisBytes.h), loaded again
// before they are handed out: a document that would not load (bytes that
// are no UTF-8 in one, a nesting deeper than the loader takes) raises
// EXMLSaveError with the loader's reason.
std::string SaveFileBytes(const pugi::xml_document& Doc);

}  // namespace kovel
