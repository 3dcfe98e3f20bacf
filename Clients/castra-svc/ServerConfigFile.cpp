#include "Clients/castra-svc/ServerConfigFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <pugixml.hpp>

#include "kovel/XmlLines.h"
#include "kovel/UniqueFd.h"

namespace castra::svc {

namespace {

constexpr const char* kPackagedConfig = "/var/lib/castra/Norvane/NVAppService.xml";

std::string Why(const std::string& What, const std::string& Path) {
  return What + " " + Path + ": " + std::strerror(errno);
}

using kovel::TFd;

// The file's folder and its name in it.
struct TPlace {
  std::string Folder;
  std::string Name;
};

TPlace PlaceOf(const std::string& Path) {
  const std::filesystem::path p(Path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") throw EConfigFile(Path + " names no file");
  std::string folder = p.parent_path().string();
  if (folder.empty()) folder = ".";
  return {folder, name};
}

// The file's folder, opened without following a symbolic link anywhere on
// the way. Run as root for another user, castra-svc must not be led out of
// the server's folders by a link that a user who may write one of them has
// put there, so a link at any level is refused, not resolved.
int OpenFolderWithoutLinks(const std::string& Path, const std::string& Folder) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, Folder.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ELOOP) throw EConfigFile("refused: a symbolic link stands in the path " + Path);
  if (errno == ENOSYS) throw EConfigFile("refused: this kernel cannot open " + Path + " without following links");
  throw EConfigFile(Why("cannot open the folder", Folder));
}

// A new file beside Name in the folder, made by this process alone.
std::string NewTemporary(int Folder, const std::string& Name, int& Fd) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = Name + "." + std::to_string(rd() % 1000000000u) + ".tmp";
    Fd = ::openat(Folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd >= 0) return temp;
    if (errno != EEXIST) break;
  }
  return std::string();
}

}  // namespace

std::string PackagedConfigPath() { return kPackagedConfig; }

std::string ServerConfigPath() {
  const char* pkexec = std::getenv("PKEXEC_UID");
  const char* chosen = std::getenv("CASTRA_SERVER_CONFIG");
  if (pkexec == nullptr && chosen != nullptr && *chosen != '\0') return chosen;
  return kPackagedConfig;
}

void CheckServerConfig(const std::string& Bytes) {
  if (Bytes.size() > ConfigFileCap) throw EConfigFile("the configuration is larger than 16 MiB");
  pugi::xml_document doc;
  try {
    kovel::LoadBytes(doc, Bytes);
  } catch (const std::exception& e) {
    throw EConfigFile(std::string("the configuration is no XML document: ") + e.what());
  }
  if (!doc.child("Document").child("ServiceMain"))
    throw EConfigFile("the configuration has no Document/ServiceMain");
}

std::string ReadConfigFile(const std::string& Path) {
  const TPlace place = PlaceOf(Path);
  TFd folder(OpenFolderWithoutLinks(Path, place.Folder));
  TFd fd(::openat(folder.Get(), place.Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) {
    if (errno == ELOOP) throw EConfigFile(Path + " is not a regular file");
    throw EConfigFile(Why("cannot open", Path));
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) throw EConfigFile(Path + " is not a regular file");
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd.Get(), buf, sizeof buf)) > 0 && bytes.size() <= ConfigFileCap)
    bytes.append(buf, static_cast<std::size_t>(n));
  if (n < 0) throw EConfigFile(Why("cannot read", Path));
  if (bytes.size() > ConfigFileCap) throw EConfigFile(Path + " is larger than 16 MiB");
  return bytes;
}

void ReplaceConfigFile(const std::string& Path, const std::string& Bytes) {
  const TPlace place = PlaceOf(Path);
  TFd folder(OpenFolderWithoutLinks(Path, place.Folder));
  struct stat old{};
  mode_t mode = 0600;
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  if (::fstatat(folder.Get(), place.Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(old.st_mode)) throw EConfigFile(Path + " is not a regular file");
    mode = old.st_mode & 07777;
    owner = old.st_uid;
    group = old.st_gid;
  } else if (errno != ENOENT) {
    throw EConfigFile(Why("cannot look at", Path));
  }
  int raw = -1;
  const std::string temp = NewTemporary(folder.Get(), place.Name, raw);
  if (temp.empty()) throw EConfigFile(Why("cannot write beside", Path));
  TFd fd(raw);
  auto fail = [&](const std::string& What) {
    std::string why = Why(What, place.Folder + "/" + temp);
    ::unlinkat(folder.Get(), temp.c_str(), 0);
    throw EConfigFile(why);
  };
  // Owner and group first: a chown may clear the mode's special bits.
  if ((owner != ::geteuid() || group != ::getegid()) && ::fchown(fd.Get(), owner, group) != 0)
    fail("cannot give the owner to");
  if (::fchmod(fd.Get(), mode) != 0) fail("cannot set the mode of");
  std::size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::write(fd.Get(), Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) fail("cannot write");
  // The rename replaces the name in the folder that was opened; whatever
  // stands there (even a link put there since) is replaced, never followed.
  if (::renameat(folder.Get(), temp.c_str(), folder.Get(), place.Name.c_str()) != 0) {
    std::string why = Why("cannot replace", Path);
    ::unlinkat(folder.Get(), temp.c_str(), 0);
    throw EConfigFile(why);
  }
}

}  // namespace castra::svc
