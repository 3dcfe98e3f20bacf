#include "Clients/castra-svc/ServerConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

#include "kovel/XmlLines.h"

namespace castra::svc {

namespace {

constexpr const char* kPackagedConfig = "/var/lib/castra/Norvane/NVAppService.xml";
// No configuration file comes near this.
constexpr std::size_t kConfigCap = 16u << 20;

std::string Why(const std::string& What, const std::string& Path) {
  return What + " " + Path + ": " + std::strerror(errno);
}

}  // namespace

std::string ServerConfigPath() {
  const char* pkexec = std::getenv("PKEXEC_UID");
  const char* chosen = std::getenv("CASTRA_SERVER_CONFIG");
  if (pkexec == nullptr && chosen != nullptr && *chosen != '\0') return chosen;
  return kPackagedConfig;
}

void CheckServerConfig(const std::string& Bytes) {
  if (Bytes.size() > kConfigCap) throw EConfigFile("the configuration is larger than 16 MiB");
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
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw EConfigFile(Why("cannot open", Path));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EConfigFile(Path + " is not a regular file");
  }
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kConfigCap) bytes.append(buf, static_cast<std::size_t>(n));
  int readError = n < 0 ? errno : 0;
  ::close(fd);
  if (readError != 0) throw EConfigFile("cannot read " + Path + ": " + std::strerror(readError));
  if (bytes.size() > kConfigCap) throw EConfigFile(Path + " is larger than 16 MiB");
  return bytes;
}

void ReplaceConfigFile(const std::string& Path, const std::string& Bytes) {
  struct stat old{};
  mode_t mode = 0600;
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  if (::lstat(Path.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) throw EConfigFile(Path + " is not a regular file");
    mode = old.st_mode & 07777;
    owner = old.st_uid;
    group = old.st_gid;
  } else if (errno != ENOENT) {
    throw EConfigFile(Why("cannot look at", Path));
  }
  std::string temp = Path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EConfigFile(Why("cannot write beside", Path));
  auto fail = [&](const std::string& What) {
    std::string why = Why(What, temp);
    ::close(fd);
    ::unlink(temp.c_str());
    throw EConfigFile(why);
  };
  // Owner and group first: a chown may clear the mode's special bits.
  if ((owner != ::geteuid() || group != ::getegid()) && ::fchown(fd, owner, group) != 0) fail("cannot give the owner to");
  if (::fchmod(fd, mode) != 0) fail("cannot set the mode of");
  std::size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot write");
  ::close(fd);
  if (::rename(temp.c_str(), Path.c_str()) != 0) {
    std::string why = Why("cannot replace", Path);
    ::unlink(temp.c_str());
    throw EConfigFile(why);
  }
}

}  // namespace castra::svc
