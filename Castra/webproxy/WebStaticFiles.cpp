/*
 * Turns a URL path into an open file descriptor and a file name into a content type.
 * OpenStaticFile has ResolveNames settle the path as text, then OpenBeneath open the result
 * through the path guard, with a second try for a folder's index page. The outcome travels in
 * TStaticFile, whose Kind stays Missing unless a step proves otherwise. TMimeMap is independent of
 * this: it is filled once when constructed and then searched by extension.
 */
#include "Castra/webproxy/WebStaticFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Castra/http/HttpText.h"
#include "kovel/PathGuard.h"

namespace castra::webproxy {

namespace {

// The names of UrlPath with "." and ".." resolved; false when ".." climbs
// above the first name.
bool ResolveNames(std::string_view UrlPath, std::vector<std::string>& Names) {
  std::size_t start = 0;
  // The test is <= so that an empty path or a trailing separator gives one last empty name, which
  // is skipped. "/a/../b//c" leaves b and c, while "/a/../../b" finds no name left to drop and
  // fails.
  while (start <= UrlPath.size()) {
    std::size_t end = UrlPath.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = UrlPath.size();
    std::string_view name = UrlPath.substr(start, end - start);
    if (name == "..") {
      if (Names.empty()) return false;
      Names.pop_back();
    } else if (!name.empty() && name != ".") {
      Names.emplace_back(name);
    }
    start = end + 1;
  }
  return true;
}

// Opens Rel (names joined by "/", "" for the folder itself) beneath
// PubRoot as a regular file; -1 when it is none. IsFolder tells whether
// it is a folder instead. Outside is set when a link leads out.
int OpenBeneath(const std::string& PubRoot, const std::string& Rel, bool& IsFolder, bool& Outside,
                std::uint64_t& Size) {
  // Only IsFolder is reset here. Outside is written just when the guard refuses and Size just on
  // success, so the caller must initialise both.
  IsFolder = false;
  kovel::TGuardedPath path;
  try {
    path = kovel::GuardPath(PubRoot, Rel.empty() ? "." : Rel, true);
  } catch (const kovel::EPathGuardError& e) {
    // The guard's reason is known only by how its message begins. If that wording changes, a link
    // leading out is answered 404 instead of 403.
    Outside = std::string_view(e.what()).rfind("path outside", 0) == 0;
    return -1;
  }
  int fd = kovel::OpenGuarded(path, kovel::TGuardedOpen::Read);
  if (fd < 0) {
    // Opened only to tell a folder from a path that is no servable file, hence closed at once.
    int dir = kovel::OpenGuarded(path, kovel::TGuardedOpen::Folder);
    if (dir >= 0) {
      IsFolder = true;
      ::close(dir);
    }
    return -1;
  }
  struct stat st {};
  // The size is asked of the open descriptor, so it belongs to the file that was opened even if
  // the path names another by now.
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  Size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

TMimeMap::TMimeMap() {
  static const char* const kBuiltIn[][2] = {
      {".htm", "text/html"},
      {".html", "text/html"},
      {".css", "text/css"},
      {".xml", "text/xml"},
      {".txt", "text/plain"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/x-png"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".pdf", "application/pdf"},
      {".zip", "application/x-zip-compressed"},
      {".swf", "application/x-shockwave-flash"},
      // Beyond the classic rows: what pages load today.
      {".js", "application/javascript"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".csv", "text/csv"},
  };
  for (const auto& row : kBuiltIn) FTypes.emplace(row[0], row[1]);
  // Where the file does not exist the loop ends at once and the built-in rows stand alone. A line
  // "image/webp webp" adds ".webp", and a line with a type but no extension adds nothing.
  std::ifstream system("/etc/mime.types");
  std::string line;
  while (std::getline(system, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) FTypes.emplace("." + http::LowerAscii(ext), type);  // built-in rows stay
  }
}

// Replaces an existing row, unlike the constructor's emplace. Extension must include its dot,
// because the look-up key does.
void TMimeMap::Add(std::string Extension, std::string Type) {
  FTypes[http::LowerAscii(Extension)] = std::move(Type);
}

std::string TMimeMap::GetMIMEType(std::string_view FileName) const {
  // The folder part is cut off first so that a dot in it does not count: "v1.2/readme" has no
  // extension. "a.tar.gz" is looked up as ".gz".
  std::size_t slash = FileName.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? FileName : FileName.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    auto it = FTypes.find(http::LowerAscii(base.substr(dot)));
    if (it != FTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

TStaticFile OpenStaticFile(const std::string& PubRoot, std::string_view UrlPath) {
  TStaticFile out;
  std::vector<std::string> names;
  if (!ResolveNames(UrlPath, names)) {
    out.Kind = TStaticKind::Outside;
    out.LocalName = PubRoot + std::string(UrlPath);
    return out;
  }
  std::string rel;
  for (const auto& n : names) rel += (rel.empty() ? "" : "/") + n;
  out.LocalName = PubRoot + "/" + rel;
  // A NUL would cut the name short in a C path call, so such a path stays Missing.
  if (UrlPath.find('\0') != std::string_view::npos) return out;

  bool folder = false, outside = false;
  out.Fd = OpenBeneath(PubRoot, rel, folder, outside, out.Size);
  // The second call sets folder and outside anew, so an index.html that is a link leading out
  // gives Outside. Without an index page the result is Missing and LocalName still names the
  // folder.
  if (out.Fd < 0 && folder) {
    std::string index = rel.empty() ? "index.html" : rel + "/index.html";
    out.Fd = OpenBeneath(PubRoot, index, folder, outside, out.Size);
    if (out.Fd >= 0) out.LocalName = PubRoot + "/" + index;
  }
  if (out.Fd >= 0) {
    out.Kind = TStaticKind::File;
  } else if (outside) {
    out.Kind = TStaticKind::Outside;
  }
  return out;
}

}  // namespace castra::webproxy
