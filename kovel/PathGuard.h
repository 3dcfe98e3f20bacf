// Keeps the paths that requests name inside one folder, and opens them
// there. Every path a peer sends (the transport's file commands, BASIC's
// file commands, CONFIG's store names) goes through here.
//
// GuardPath checks the text: of sane length, and, with symbolic links and
// "." and ".." resolved, inside the folder; a relative path is taken
// relative to the folder. Anything else raises EPathGuardError with a text
// fit for a "Fail" reply.
//
// OpenGuarded then opens what passed beneath the folder's descriptor and
// follows no symbolic link on the way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; where the kernel lacks openat2, one component at a
// time with O_NOFOLLOW). The check has already resolved the links that
// stood inside the folder, so what it opens is the file the check saw: a
// link that appeared since, or a dangling link, is refused rather than
// followed out of the folder. Files are opened non-blocking and only when
// they are regular files, so a named pipe or a device can never hold a
// thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kovel/FileMark.h"

namespace kovel {

class EPathGuardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest path text and the longest single name a request may use.
inline constexpr std::size_t MaxGuardedPathLength = 4095;
inline constexpr std::size_t MaxGuardedNameLength = 255;

// A path that passed the guard.
struct TGuardedPath {
  // The folder, canonical: what everything below is opened beneath.
  std::filesystem::path Folder;
  // Where to operate: the canonical folder holding the entry, followed by
  // the entry's own name as given. A last name that is a symbolic link
  // stays the link, so deleting or renaming it never touches its target.
  std::filesystem::path Entry;
  // The entry with every link resolved: what reading or writing it reaches.
  std::filesystem::path Canonical;
};

// Checks Path against Folder (which must exist). AllowFolderItself admits
// the folder itself (for listings); file commands never get it.
TGuardedPath GuardPath(const std::string& Folder, const std::string& Path, bool AllowFolderItself);

// True when Canonical (already canonical) is Folder's canonical form or
// lies below it.
bool IsInsideFolder(const std::filesystem::path& CanonicalFolder,
                    const std::filesystem::path& Canonical, bool AllowFolderItself);

// How OpenGuarded opens a guarded path.
enum class TGuardedOpen {
  Read,      // Canonical, an existing regular file, read-only
  Write,     // Canonical, write-only, made (with Mode) when missing, bytes kept
  Truncate,  // the same, emptied
  Create,    // Entry, a new regular file (with Mode); fails when anything stands there
  Folder,    // Canonical, a folder, read-only (for listing)
  Parent,    // the folder holding Entry, read-only; Entry.filename() names the entry in it
};

// Opens Path as How says, beneath Path.Folder, following no symbolic link.
// Returns a descriptor (close-on-exec, blocking again once open) or -1 with
// errno set: ELOOP or EXDEV when a link or a way out stands in the path,
// EINVAL when a file is not a regular file (or a folder not a folder), and
// the open's own reasons (ENOENT, EEXIST, EACCES...).
int OpenGuarded(const TGuardedPath& Path, TGuardedOpen How, mode_t Mode = 0666);

// Replaces Canonical's file with Bytes as XmtWriteFileAtomically does (a
// temporary file beside it, flushed and renamed over it), in its folder
// opened beneath Path.Folder. A dangling link standing there is replaced,
// never followed. Throws std::runtime_error naming Shown and the reason.
// Expected: only the file of that mark is replaced (EFileChanged
// otherwise), as XmtWriteFileAtomically has it.
void WriteGuardedAtomically(const TGuardedPath& Path, const std::string& Shown,
                            std::string_view Bytes, mode_t NewMode = 0644,
                            const TFileMark* Expected = nullptr);

// Whether OpenGuarded uses openat2 (true where the kernel has it). Tests
// switch it off to run the component-by-component way.
bool GuardedOpenUsesOpenat2();
void SetGuardedOpenUsesOpenat2(bool Use);

}  // namespace kovel
