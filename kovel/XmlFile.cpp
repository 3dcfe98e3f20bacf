// A file's bytes: the serialised text as SaveBytes writes it, parsed again
// before they are given out.
#include "kovel/XmlFile.h"

#include "kovel/XmlLines.h"

namespace kovel {

std::string SaveFileBytes(const pugi::xml_document& Doc) {
  std::string bytes = SaveBytes(Doc);
  pugi::xml_document again;
  try {
    LoadBytesWithDoctype(again, bytes);
  } catch (const EXMLDocError& e) {
    throw EXMLSaveError(std::string("the document would not load again: ") + e.what());
  }
  return bytes;
}

}  // namespace kovel
