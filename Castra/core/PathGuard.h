// Keeps the paths that requests name inside one folder. A path is taken
// only when its text is of sane length and, with symbolic links and "."
// and ".." resolved, it lies inside the folder; a relative path is taken
// relative to the folder. Anything else raises EPathGuardError with a text
// fit for a "Fail" reply.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace castra {

class EPathGuardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest path text and the longest single name a request may use.
inline constexpr size_t MaxGuardedPathLength = 4095;
inline constexpr size_t MaxGuardedNameLength = 255;

// A path that passed the guard.
struct TGuardedPath {
  // Where to operate: the canonical folder holding the entry, followed by
  // the entry's own name as given. A last name that is a symbolic link
  // stays the link, so deleting or renaming it never touches its target.
  std::filesystem::path Entry;
  // The entry with every link resolved: what reading it reaches.
  std::filesystem::path Canonical;
};

// Checks Path against Folder (which must exist). AllowFolderItself admits
// the folder itself (for listings); file commands never get it.
TGuardedPath GuardPath(const std::string& Folder, const std::string& Path, bool AllowFolderItself);

// True when Canonical (already canonical) is Folder's canonical form or
// lies below it.
bool IsInsideFolder(const std::filesystem::path& CanonicalFolder,
                    const std::filesystem::path& Canonical, bool AllowFolderItself);

}  // namespace castra
