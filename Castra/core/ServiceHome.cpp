/*
 * Sets up a server's folders and its first event scripts. MakeServiceFolders creates the maker
 * folder with its missing parents, and MakeEventScripts then fills a script folder from
 * DefaultEventScripts through WriteNewFile, one new file per entry. Failures come back as text,
 * and an existing script counts as neither written nor failed.
 */
#include "Castra/core/ServiceHome.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace castra {

std::string MakerFolder(const std::string& ProgramFilesDir) { return ProgramFilesDir + "/Norvane"; }

std::string MakeServiceFolders(const std::string& ProgramFilesDir, bool& Created) {
  namespace fs = std::filesystem;
  Created = false;
  if (ProgramFilesDir.empty()) return "no program files folder given";
  const std::string maker = MakerFolder(ProgramFilesDir);
  std::error_code ec;
  if (fs::is_directory(maker, ec)) return "";
  // True only when this call made the folder, so the early return above leaves Created false for
  // an existing home.
  Created = fs::create_directories(maker, ec);
  if (ec) return "could not create folder " + maker + ": " + ec.message();
  if (!fs::is_directory(maker, ec)) return "could not create folder " + maker + ": not a folder";
  return "";
}

namespace {

// Writes Text to a new file at Path; false with errno's text in Why when
// the file exists (EEXIST, not reported) or cannot be written.
bool WriteNewFile(const std::string& Path, const std::string& Text, std::string& Why) {
  // O_EXCL: a file (or a link) of that name is never touched.
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno != EEXIST) Why = "could not write " + Path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take only part of the text: if 5 of 12 bytes go out, the next turn offers the
  // remaining 7.
  while (done < Text.size()) {
    const ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Built before close and unlink, which may change errno. The partial file must go, or the
      // next run would meet EEXIST and keep it.
      Why = "could not write " + Path + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(Path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) {
    Why = "could not write " + Path + ": " + std::strerror(errno);
    ::unlink(Path.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> MakeEventScripts(const std::string& ScriptFolder, std::string& Why) {
  namespace fs = std::filesystem;
  std::vector<std::string> made;
  Why.clear();
  if (ScriptFolder.empty()) return made;
  std::error_code ec;
  fs::create_directories(ScriptFolder, ec);
  if (!fs::is_directory(ScriptFolder)) {
    Why = "could not create folder " + ScriptFolder + (ec ? ": " + ec.message() : std::string(": not a folder"));
    return made;
  }
  for (const TEventScriptText& s : DefaultEventScripts()) {
    const std::string path = ScriptFolder + "/" + s.Name + ".lua";
    std::string why;
    if (WriteNewFile(path, s.Text, why)) {
      made.push_back(path);
    } else if (Why.empty()) {
      // An existing script leaves why empty, so Why stays free for the first real failure.
      Why = why;
    }
  }
  return made;
}

}  // namespace castra
