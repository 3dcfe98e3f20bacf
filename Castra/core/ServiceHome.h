// The server's home: the program files folder (--home) and the maker folder
// "Norvane" below it, which holds the configuration file and the data
// folders. A server started on an empty or missing folder makes them, as an
// installation into an empty program files folder would; the data folders
// below are made by the parts that use them when they start.
#pragma once

#include <string>

namespace castra {

// The maker folder of a program files folder.
std::string MakerFolder(const std::string& ProgramFilesDir);

// Makes the maker folder, and the program files folder above it, where they
// are missing. Returns "" or why they could not be made ("could not create
// folder X: reason"); Created tells whether the maker folder was made now.
std::string MakeServiceFolders(const std::string& ProgramFilesDir, bool& Created);

}  // namespace castra
