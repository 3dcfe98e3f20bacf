// The tools' folder clean-up.
#pragma once

#include <string>

namespace castra::client {

// Deletes everything inside TopDir (files and subfolders; TopDir itself
// stays). Follows no symbolic link (a link is removed, never its target),
// stays on TopDir's file system, and refuses "", "/" and the user's home
// folder. True when everything went.
bool NVRemoveAllFiles(const std::string& TopDir);

}  // namespace castra::client
