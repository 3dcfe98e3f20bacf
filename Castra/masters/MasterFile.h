// Reading and writing the master file.
//
// The file is an XML document whose declaration names its encoding
// (Shift_JIS, stored as CP932, unless someone wrote it otherwise by hand).
// A save replaces the file in one step: the new text goes into a temporary
// file in the same folder, is flushed to disk and renamed over the old one,
// so a crash or a full disk leaves either the old file or the new one,
// never a torn one.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "kovel/FileMark.h"

namespace castra {

// The file's bytes; Mark, when given, gets the mark of the file read.
// Raises std::runtime_error when the file cannot be read.
std::string ReadMasterFile(const std::string& Path, kovel::TFileMark* Mark = nullptr);
// Parses the file's bytes into Doc. Raises kovel::EXMLDocError (with the
// parser's reason) when they are not a document.
void ParseMasterFile(const std::string& Bytes, pugi::xml_document& Doc);
// Both: reads the file and parses it into doc.
void LoadMasterFile(const std::string& Path, pugi::xml_document& Doc);

// The bytes SaveMasterFile writes for doc (kovel::SaveFileBytes): they
// load again as doc. In a Shift_JIS document a character that CP932
// cannot hold is written as a character reference (&#x1F600;) so it
// survives the round trip; a name holding such a character cannot be
// written and raises (kovel::EXMLSaveError, a std::runtime_error).
std::string MasterFileBytes(const pugi::xml_document& Doc);

// Replaces the file with doc atomically (see above) and returns the bytes
// written. Raises std::runtime_error naming the path and the reason (the
// system's, or what cannot be written); the old file is then untouched.
// Expected, when given, is the mark of the file doc was loaded from or
// last saved to: only that file is replaced, and one that stands there
// instead raises kovel::EFileChanged and stays.
std::string SaveMasterFile(const std::string& Path, const pugi::xml_document& Doc,
                           const kovel::TFileMark* Expected = nullptr);

}  // namespace castra
