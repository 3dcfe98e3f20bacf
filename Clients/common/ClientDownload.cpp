// Downloads of server files into local files: the chunked enciphered
// download, its one-call form, and the version-checked refresh.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ClientDownload.h"
#include "kovel/FileVersion.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"

namespace castra::client {

namespace {

// A symbolic link, or anything but a regular file, standing at Path: a
// download never writes through it or over it.
bool IsUnfitTarget(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) return errno != ENOENT;
  return !S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string NameOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// A new, empty temporary file beside Target: with the mode Target has, or,
// for a new target, the mode a plain create would give (0666 less the
// umask, applied by the kernel, so the process-wide umask is never
// touched). "" when none can be made.
std::string MakeTempBeside(const std::string& Target) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  const std::string stem = FolderOf(Target) + "/." + NameOf(Target) + ".part-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = stem;
    for (int i = 0; i < 8; ++i) path += kDigits[rd() % 36];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    struct stat st;
    if (::stat(Target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    return path;
  }
  return "";
}

// Flushes the finished file, so that a crash after the rename cannot leave
// the target empty.
bool FlushFile(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int CryptGetRemoteFileEx(kovel::TKOVELClient& Client, const std::string& RemoteFile,
                         const std::string& LocalFile) {
  if (LocalFile.empty() || IsUnfitTarget(LocalFile)) return KC_LOCALCREATE;
  const std::string temp = MakeTempBeside(LocalFile);
  if (temp.empty()) return KC_LOCALCREATE;
  // The chunks go into the temporary file; the target is touched only by
  // the final rename, so a failed download keeps the old file.
  int rc = Client.ChunkGetRemoteFile(RemoteFile, temp, false);
  if (rc == kovel::KC_OK && (!FlushFile(temp) || std::rename(temp.c_str(), LocalFile.c_str()) != 0))
    rc = kovel::KC_LOCALWRITE;
  if (rc != kovel::KC_OK) ::unlink(temp.c_str());
  return rc;
}

int XmtGetRemoteFileEx(void* AOwner, const std::string& Host, int PortNum,
                       const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt) {
  if (IsUnfitTarget(LocalFile)) return KC_LOCALCREATE;
  try {
    kovel::TKOVELClient client(Host, PortNum);
    return UseCrypt ? CryptGetRemoteFileEx(client, RemoteFile, LocalFile)
                    : client.GetRemoteFile(RemoteFile, LocalFile);
  } catch (...) {
    return -1;
  }
}

bool NVCheckAndDownLoad(const std::string& ServerFile, const std::string& LocalFile,
                        const std::string& Host, int Port) {
  const std::string local = kovel::XmtGetVersion(LocalFile);
  if (!local.empty()) {
    const auto server = FileVersion({Host, Port}, ServerFile);
    if (!server.Ok) return false;
    // Equal or fetch: an older server file replaces the local one too.
    if (server.Value == local) return true;
  }
  return XmtGetRemoteFileEx(nullptr, Host, Port, ServerFile, LocalFile, true) == kovel::KC_OK;
}

}  // namespace castra::client
