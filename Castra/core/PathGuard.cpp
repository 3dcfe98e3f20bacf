/*
 * Turns a requested path into two resolved forms and throws unless both lie inside the permitted
 * folder. Text checks come first, then the folder and path are resolved on disk, and only then
 * does the component-wise containment test run.
 */
#include "Castra/core/PathGuard.h"

namespace castra {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const std::string& why, const std::string& path) {
  throw EPathGuardError(why + ". file = " + path);
}

}  // namespace

// Compares whole components, not text prefixes: /data/ab against /data/a gives "../ab", whose
// first component ".." refuses it.
bool IsInsideFolder(const fs::path& CanonicalFolder, const fs::path& Canonical,
                    bool AllowFolderItself) {
  fs::path rel = Canonical.lexically_relative(CanonicalFolder);
  if (rel.empty()) return false;  // another root, or not comparable
  if (rel == ".") return AllowFolderItself;
  const fs::path& first = *rel.begin();
  return first != ".." && first != ".";
}

TGuardedPath GuardPath(const std::string& Folder, const std::string& Path, bool AllowFolderItself) {
  if (Path.size() > MaxGuardedPathLength) Refuse("path too long", Path.substr(0, 64) + "...");
  size_t start = 0;
  while (start <= Path.size()) {
    size_t slash = Path.find('/', start);
    size_t len = (slash == std::string::npos ? Path.size() : slash) - start;
    if (len > MaxGuardedNameLength) Refuse("file name too long", Path.substr(0, 64) + "...");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (Path.find('\0') != std::string::npos) Refuse("invalid path", "");

  std::error_code ec;
  fs::path base = fs::canonical(fs::path(Folder), ec);
  if (ec) Refuse("permitted folder not found", Folder);

  fs::path given(Path);
  if (given.is_relative()) given = base / given;
  // Resolves the part that exists and keeps the rest, so a file yet to be created also passes.
  fs::path full = fs::weakly_canonical(given, ec);
  if (ec) Refuse("invalid path", Path);
  if (!IsInsideFolder(base, full, AllowFolderItself)) {
    Refuse("path outside the permitted folder", Path);
  }

  TGuardedPath out;
  out.Canonical = full;
  // The entry itself: its folder resolved, its own name kept as given.
  fs::path name = given.filename();
  // A path ending in "/", "." or ".." has no name of its own to keep.
  if (name.empty() || name == "." || name == "..") {
    out.Entry = full;
  } else {
    fs::path parent = fs::weakly_canonical(given.parent_path(), ec);
    if (ec) Refuse("invalid path", Path);
    out.Entry = parent / name;
  }
  // Needed besides the first test: a link outside the folder may point into it, leaving Canonical
  // inside but Entry outside.
  if (!IsInsideFolder(base, out.Entry, AllowFolderItself)) {
    Refuse("path outside the permitted folder", Path);
  }
  return out;
}

}  // namespace castra
