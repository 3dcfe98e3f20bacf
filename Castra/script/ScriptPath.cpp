#include "Castra/script/ScriptPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace castra::script {

namespace {

// A descriptor closed with its scope.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// Opens Name in the folder Dir without following a link: the exact name,
// else the first (in byte order) that equals it ignoring ASCII case. -1
// when there is none; RealName is the name opened.
int OpenPart(int Dir, const std::string& Name, int Flags, std::string& RealName) {
  Flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(Dir, Name.c_str(), Flags);
  if (fd >= 0 || errno != ENOENT) {
    RealName = Name;
    return fd;
  }
  int listFd = openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listFd < 0 ? nullptr : fdopendir(listFd);
  if (d == nullptr) {
    if (listFd >= 0) close(listFd);
    errno = ENOENT;
    return -1;
  }
  std::vector<std::string> found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, Name.c_str()) == 0) found.emplace_back(e->d_name);
  }
  closedir(d);
  if (found.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::sort(found.begin(), found.end());
  RealName = found.front();
  return openat(Dir, RealName.c_str(), Flags);
}

// Walks the folders of Parts[0 .. Count) below Folder. The descriptor of
// the last folder reached, -1 when one is missing; Path grows as found.
int WalkFolders(const std::string& Folder, const std::vector<std::string>& Parts, size_t Count,
                std::string& Path) {
  TFd dir(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return -1;
  Path = Folder;
  while (!Path.empty() && Path.size() > 1 && Path.back() == '/') Path.pop_back();
  for (size_t i = 0; i < Count; ++i) {
    std::string real;
    int next = OpenPart(dir.Get(), Parts[i], O_RDONLY | O_DIRECTORY, real);
    if (next < 0) return -1;
    dir.Reset(next);
    Path += "/" + real;
  }
  return dir.Release();
}

}  // namespace

std::vector<std::string> NameParts(std::string_view Name) {
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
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

std::vector<std::string> ExecScriptParts(std::string_view Name) {
  std::vector<std::string> parts = NameParts(Name);
  if (!parts.empty()) parts.back() += ".lua";
  return parts;
}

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

bool ReadScriptFile(const std::string& Folder, const std::vector<std::string>& Parts,
                    TScriptFile& Out) {
  if (Parts.empty()) return false;
  std::string path;
  TFd dir(WalkFolders(Folder, Parts, Parts.size() - 1, path));
  if (dir.Get() < 0) return false;
  std::string real;
  TFd file(OpenPart(dir.Get(), Parts.back(), O_RDONLY | O_NONBLOCK, real));
  if (file.Get() < 0) return false;
  struct stat st {};
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string source;
  char buf[65536];
  for (;;) {
    ssize_t n = read(file.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    source.append(buf, static_cast<size_t>(n));
  }
  Out.Path = path + "/" + real;
  Out.Source = std::move(source);
  return true;
}

bool FindScriptFolder(const std::string& Folder, const std::vector<std::string>& Parts,
                      std::string& RealPath) {
  std::string path;
  TFd dir(WalkFolders(Folder, Parts, Parts.size(), path));
  if (dir.Get() < 0) return false;
  RealPath = path;
  return true;
}

bool TryCreateDirectory(const std::string& Folder, const std::vector<std::string>& Parts) {
  if (Parts.empty()) return false;
  TFd dir(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return false;
  for (const std::string& part : Parts) {
    std::string real;
    int next = OpenPart(dir.Get(), part, O_RDONLY | O_DIRECTORY, real);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) break;
      next = OpenPart(dir.Get(), part, O_RDONLY | O_DIRECTORY, real);
    }
    if (next < 0) break;
    dir.Reset(next);
  }
  return true;
}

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
