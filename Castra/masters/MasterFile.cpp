#include "Castra/masters/MasterFile.h"

#include <stdexcept>

#include "kovel/FileUtils.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"

namespace castra {

void LoadMasterFile(const std::string& Path, pugi::xml_document& Doc) {
  std::string bytes;
  try {
    bytes = kovel::XmtReadFile(Path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not open the master file: ") + e.what());
  }
  kovel::LoadBytes(Doc, bytes);
}

std::string MasterFileBytes(const pugi::xml_document& Doc) { return kovel::SaveFileBytes(Doc); }

void SaveMasterFile(const std::string& Path, const pugi::xml_document& Doc) {
  try {
    kovel::XmtWriteFileAtomically(Path, MasterFileBytes(Doc));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("could not save the master file: ") + e.what());
  }
}

}  // namespace castra
