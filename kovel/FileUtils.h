// Fresh temporary files and local file copies.
#pragma once

#include <string>

namespace kovel {

// Creates a new, empty file with a unique name beginning "nvs" in the
// system's temporary folder (TMPDIR, else /tmp) and returns its full path;
// "" when no file could be made.
std::string XmtGetTempFilePath();

// Copies SrcFile to DstFile, replacing DstFile when it exists. The copy is
// written beside DstFile under a temporary name and renamed into place, so a
// failure never leaves a half-written DstFile. False on any failure.
bool LocalFileCopy(const std::string& SrcFile, const std::string& DstFile);

}  // namespace kovel
