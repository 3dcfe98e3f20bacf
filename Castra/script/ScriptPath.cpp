/*
 * Turns the names scripts use into files and folders below a given script folder. A name is first
 * split into parts, the parts are matched to the entries on disk regardless of ASCII case, and the
 * resulting relative path is opened through the path guard. Reading a script, finding a folder and
 * creating one all share that walk, and they differ in what they do with the last part.
 */
#include "Castra/script/ScriptPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kovel/PathGuard.h"
#include "kovel/UniqueFd.h"

namespace castra::script {

namespace {

using kovel::TFd;

// The name of an entry of the folder Dir: Name when it exists, else the
// first (in byte order) that equals it ignoring ASCII case; "" when none.
std::string FindEntry(int Dir, const std::string& Name) {
  // Not following links means that a link counts as present even when its target is missing; where
  // it leads is left to the guarded open.
  struct stat st {};
  if (fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Name;
  // closedir also closes the descriptor given to fdopendir, so the listing gets one of its own and
  // the caller's Dir stays open.
  int listFd = openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listFd < 0 ? nullptr : fdopendir(listFd);
  if (d == nullptr) {
    // When fdopendir fails it has not taken the descriptor over, so it is closed here.
    if (listFd >= 0) close(listFd);
    return {};
  }
  std::vector<std::string> found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, Name.c_str()) == 0) found.emplace_back(e->d_name);
  }
  closedir(d);
  if (found.empty()) return {};
  // readdir has no fixed order. Sorting makes the choice repeatable: for "main.lua", "MAIN.lua"
  // wins over "Main.lua".
  std::sort(found.begin(), found.end());
  return found.front();
}

// Opens the folder Relative ("" for Folder itself) beneath Folder as the
// path guard does; -1 when it is no folder inside Folder.
int OpenGuardedFolder(const std::string& Folder, const std::string& Relative) {
  try {
    return kovel::OpenGuarded(kovel::GuardPath(Folder, Relative.empty() ? "." : Relative, true),
                              kovel::TGuardedOpen::Folder);
  } catch (const kovel::EPathGuardError&) {
    errno = EXDEV;
    return -1;
  }
}

// The parts as they are named on disk below Folder ("a/b/c", "" for no
// parts), each found as FindEntry finds it in the folder before it; false
// when one is missing or a folder on the way is no folder inside Folder.
bool RealRelative(const std::string& Folder, const std::vector<std::string>& Parts, std::string& Out) {
  Out.clear();
  for (const std::string& part : Parts) {
    // Every step opens the path found so far from Folder again. With "sub/Main.lua" on disk, the
    // parts "Sub" and "main.lua" take Out from "" to "sub" to "sub/Main.lua". The last entry is
    // only looked up, not opened, so it may be a file or a folder.
    TFd dir(OpenGuardedFolder(Folder, Out));
    if (dir.Get() < 0) return false;
    std::string real = FindEntry(dir.Get(), part);
    if (real.empty()) return false;
    Out += (Out.empty() ? "" : "/") + real;
  }
  return true;
}

std::string Joined(const std::string& Folder, const std::string& Relative) {
  std::string path = Folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return Relative.empty() ? path : path + "/" + Relative;
}

}  // namespace

std::vector<std::string> NameParts(std::string_view Name) {
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&] {
    // Empty pieces are dropped, so "/a//b/" gives the parts "a" and "b".
    if (cur.empty()) return;
    // Refused before any disk access, so no part can stand for the current or the parent folder.
    if (cur == "." || cur == "..") throw EScriptNameError();
    parts.push_back(std::move(cur));
    cur.clear();
  };
  for (char c : Name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  return parts;
}

// The ending is added whatever the name has already: "job.v2" becomes "job.v2.lua".
std::vector<std::string> ExecScriptParts(std::string_view Name) {
  std::vector<std::string> parts = NameParts(Name);
  if (!parts.empty()) parts.back() += ".lua";
  return parts;
}

// Here the last part's ending is replaced: "job.v2" becomes "job.lua", while dots in earlier parts
// stay.
std::vector<std::string> ForkScriptParts(std::string_view Name) {
  std::vector<std::string> parts = NameParts(Name);
  if (!parts.empty()) {
    std::string& last = parts.back();
    size_t dot = last.rfind('.');
    if (dot != std::string::npos) last.erase(dot);
    last += ".lua";
  }
  return parts;
}

int OpenScriptFile(const std::string& Folder, const std::vector<std::string>& Parts, std::string& Relative,
                   kovel::TGuardedPath& Guarded) {
  // Without parts the path would be Folder itself, which is no script. The descriptor returned on
  // success is the caller's to close.
  if (Parts.empty() || !RealRelative(Folder, Parts, Relative)) return -1;
  try {
    Guarded = kovel::GuardPath(Folder, Relative, false);
    return kovel::OpenGuarded(Guarded, kovel::TGuardedOpen::Read);
  } catch (const kovel::EPathGuardError&) {
    return -1;
  }
}

bool ReadWholeFile(int Fd, std::string& Out) {
  std::string source;
  char buf[65536];
  for (;;) {
    ssize_t n = read(Fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    source.append(buf, static_cast<size_t>(n));
  }
  // Out is set only after the end of the file was reached, so a failed read leaves it unchanged.
  Out = std::move(source);
  return true;
}

std::string ScriptFilePath(const std::string& Folder, const std::string& Relative) {
  return Joined(Folder, Relative);
}

bool ReadScriptFile(const std::string& Folder, const std::vector<std::string>& Parts,
                    TScriptFile& Out) {
  std::string relative;
  kovel::TGuardedPath guarded;
  TFd file(OpenScriptFile(Folder, Parts, relative, guarded));
  if (file.Get() < 0) return false;
  std::string source;
  if (!ReadWholeFile(file.Get(), source)) return false;
  Out.Path = Joined(Folder, relative);
  Out.Source = std::move(source);
  return true;
}

bool FindScriptFolder(const std::string& Folder, const std::vector<std::string>& Parts,
                      std::string& RealPath) {
  std::string relative;
  if (!RealRelative(Folder, Parts, relative)) return false;
  // RealRelative does not check what its last entry is; this open proves it a folder. With no
  // parts the result is Folder itself.
  TFd dir(OpenGuardedFolder(Folder, relative));
  if (dir.Get() < 0) return false;
  RealPath = Joined(Folder, relative);
  return true;
}

// Answers true as soon as Folder itself opens; a part that cannot be opened or made only ends the
// loop. Existing folders are reused under their name on disk, so "Sub" does not appear beside
// "sub".
bool TryCreateDirectory(const std::string& Folder, const std::vector<std::string>& Parts) {
  TFd top(OpenGuardedFolder(Folder, ""));
  if (top.Get() < 0) return false;
  std::string relative;
  for (const std::string& part : Parts) {
    TFd dir(OpenGuardedFolder(Folder, relative));
    if (dir.Get() < 0) break;
    std::string real = FindEntry(dir.Get(), part);
    if (real.empty()) {
      // EEXIST means that the folder came into being after the lookup, which serves as well.
      if (mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) break;
      real = part;
    }
    relative += (relative.empty() ? "" : "/") + real;
  }
  return true;
}

// Example: "/jobs" and "run.v2.lua" give "jobs/run.v2". A name whose only dot is its first
// character keeps it.
std::string GetScriptName(std::string_view SubFolder, std::string_view FileName) {
  std::string name(FileName);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  std::string out;
  for (char c : SubFolder) out += c == '\\' ? '/' : c;
  while (!out.empty() && out.front() == '/') out.erase(out.begin());
  if (!out.empty() && out.back() != '/') out += '/';
  return out + name;
}

}  // namespace castra::script
