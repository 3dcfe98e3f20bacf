// Test helpers for commands that touch the file system: a snapshot of a
// folder tree (every entry with its kind and content, links not followed),
// so a test can show that nothing in it was created, changed or removed.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace castra_test {

inline std::string ReadAll(const std::filesystem::path& p) { return ReadFileBytes(p); }

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// path relative to the root -> "dir", "link:<target>" or "file:<content>".
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).string();
    if (it->is_symlink(ec)) {
      out[rel] = "link:" + fs::read_symlink(p, ec).string();
    } else if (it->is_directory(ec)) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + ReadAll(p);
    }
  }
  return out;
}

}  // namespace castra_test
