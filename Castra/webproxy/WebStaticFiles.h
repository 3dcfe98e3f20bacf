// The gateway's static files: the extension to content type table and the
// look-up of a URL path below the public folder.
//
// A path is taken apart into names at "/" and "\" and its "." and ".."
// resolved on the text alone, before the file system is asked anything: a
// path that climbs above the public folder is outside, and so answered 403
// without looking at what it names. What stays inside is opened beneath
// the public folder following no link out of it (kovel/PathGuard.h),
// non-blocking, and only when it is a regular file; a folder stands for
// its "index.html".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace castra::webproxy {

class TMimeMap {
 public:
  // The built-in rows, completed with the system's table (/etc/mime.types)
  // for extensions the built-in rows do not have.
  TMimeMap();
  // The content type of a file name by its extension (lower-cased);
  // "application/octet-stream" for one that is not in the table.
  std::string GetMIMEType(std::string_view FileName) const;
  void Add(std::string Extension, std::string Type);

 private:
  std::map<std::string, std::string> FTypes;  // ".html" -> "text/html"
};

enum class TStaticKind { File, Outside, Missing };

struct TStaticFile {
  TStaticKind Kind = TStaticKind::Missing;
  std::string LocalName;  // the public folder and the resolved path
  int Fd = -1;            // File: open for reading; the caller closes it
  std::uint64_t Size = 0;
};

// Looks UrlPath (percent-decoded) up below PubRoot.
TStaticFile OpenStaticFile(const std::string& PubRoot, std::string_view UrlPath);

}  // namespace castra::webproxy
