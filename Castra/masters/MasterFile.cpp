/*
 * Moves the master file between disk and a pugixml document through kovel's helpers, putting a
 * master-file prefix on read and save failures.
 */
#include "Castra/masters/MasterFile.h"

#include <stdexcept>

#include "kovel/FileUtils.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"

namespace castra {

std::string ReadMasterFile(const std::string& Path, kovel::TFileMark* Mark) {
  try {
    return kovel::XmtReadFile(Path, Mark);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not open the master file: ") + e.what());
  }
}

void ParseMasterFile(const std::string& Bytes, pugi::xml_document& Doc) { kovel::LoadBytes(Doc, Bytes); }

// Only a failed read gets the "could not open" prefix; a parse error leaves with the type the
// parser raised.
void LoadMasterFile(const std::string& Path, pugi::xml_document& Doc) { ParseMasterFile(ReadMasterFile(Path), Doc); }

std::string MasterFileBytes(const pugi::xml_document& Doc) { return kovel::SaveFileBytes(Doc); }

std::string SaveMasterFile(const std::string& Path, const pugi::xml_document& Doc,
                           const kovel::TFileMark* Expected) {
  try {
    // Built in full before any file work, so a document that cannot be encoded raises while the
    // old file is untouched.
    std::string bytes = MasterFileBytes(Doc);
    kovel::XmtWriteFileAtomically(Path, bytes, 0644, Expected);
    return bytes;
  } catch (const kovel::EFileChanged&) {
    // Rethrown as it is, so a caller can still catch a changed file by type, apart from an
    // ordinary save failure.
    throw;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("could not save the master file: ") + e.what());
  }
}

}  // namespace castra
