// Reading the version mark out of a file.
//
// The file is streamed in chunks; the unread end of a chunk that may hold
// the start of a mark is carried into the next, so a mark that straddles
// two chunks is still found. A malformed mark is skipped and the scan goes
// on (this library's own code holds the mark's prefix as text, too).

#include "kovel/FileVersion.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string_view>

namespace kovel {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxDigits = 10;  // per number

enum class Parse { Valid, Invalid, NeedMore };

// Reads "a.b.c.d;" at buf[pos..]; on Valid stores "a.b.c.d" in out.
// NeedMore: the buffer ends before the mark could be decided.
Parse ParseVersion(std::string_view buf, std::size_t pos, std::string& out) {
  std::size_t i = pos;
  for (int part = 0; part < 4; ++part) {
    std::size_t digits = 0;
    while (i < buf.size() && std::isdigit(static_cast<unsigned char>(buf[i]))) {
      if (++digits > kMaxDigits) return Parse::Invalid;
      ++i;
    }
    if (i == buf.size()) return Parse::NeedMore;
    if (digits == 0) return Parse::Invalid;
    const char sep = part < 3 ? '.' : ';';
    if (buf[i] != sep) return Parse::Invalid;
    ++i;
  }
  out.assign(buf.substr(pos, i - 1 - pos));
  return Parse::Valid;
}

// Built at run time so that this code does not carry a whole marker.
const std::string& Marker() {
  static const std::string marker = std::string("@(#)KOVEL-FILE-VERSION") + ':';
  return marker;
}

// Reads up to n bytes into p; the count, fewer only at the end, or -1.
using ReadFn = std::function<long(char* p, std::size_t n)>;

std::string ScanForVersion(const ReadFn& read) {
  const std::string& marker = Marker();

  std::string buf;
  std::size_t from = 0;  // where the next search in buf starts
  bool eof = false;
  while (!eof) {
    const std::size_t old = buf.size();
    buf.resize(old + kChunk);
    const long n = read(buf.data() + old, kChunk);
    if (n < 0) return "";
    const auto got = static_cast<std::size_t>(n);
    buf.resize(old + got);
    if (got < kChunk) eof = true;

    std::size_t keep = std::string::npos;  // start of an undecided mark
    for (std::size_t pos; (pos = buf.find(marker, from)) != std::string::npos;) {
      std::string version;
      const Parse r = ParseVersion(buf, pos + marker.size(), version);
      if (r == Parse::Valid) return version;
      if (r == Parse::NeedMore && !eof) {
        keep = pos;
        break;
      }
      from = pos + 1;
    }
    if (eof) break;

    // Keep what a mark may still start in: an undecided mark, or else the
    // last marker-length-less-one bytes.
    if (keep == std::string::npos) {
      keep = buf.size() >= marker.size() ? buf.size() - (marker.size() - 1) : 0;
      if (keep < from) keep = from;
    }
    buf.erase(0, keep);
    from = 0;
  }
  return "";
}

}  // namespace

std::string XmtGetVersion(const std::string& TargetFile) {
  std::ifstream in(TargetFile, std::ios::binary);
  if (!in) return "";
  return ScanForVersion([&in](char* p, std::size_t n) -> long {
    in.read(p, static_cast<std::streamsize>(n));
    return in.bad() ? -1 : static_cast<long>(in.gcount());
  });
}

std::string XmtGetVersionOfFd(int Fd) {
  return ScanForVersion([Fd](char* p, std::size_t n) -> long {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::read(Fd, p + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  });
}

}  // namespace kovel
