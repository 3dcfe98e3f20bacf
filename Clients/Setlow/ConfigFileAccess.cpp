#include "Clients/Setlow/ConfigFileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "Clients/castra-svc/ServerConfigFile.h"

namespace setlow {

namespace fs = std::filesystem;

namespace {

constexpr int ServiceLayerTimeoutMs = 120000;  // pkexec waits for the password

std::string Folder(const std::string& Path) {
  const std::string f = fs::path(Path).parent_path().string();
  return f.empty() ? "." : f;
}

// True when the file can be reached directly; raises EConfigMissing for a
// file that is plainly not there.
bool Direct(const std::string& Path, int Mode) {
  if (::access(Path.c_str(), Mode) == 0) return true;
  if (errno == ENOENT && ::access(Folder(Path).c_str(), R_OK | X_OK) == 0)
    throw EConfigMissing("no configuration file at " + Path);
  return false;
}

// Path with its folder's links resolved. This user's own reading and
// writing may go where a link leads (the service layer, which runs as
// root, follows none); the file itself must still be no link.
std::string DirectPath(const std::string& Path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(Folder(Path), ec);
  return ec ? Path : (folder / fs::path(Path).filename()).string();
}

// Path made absolute, with its links resolved as far as this user may
// look: the longest leading part that resolves, then the rest as written.
fs::path Resolved(const std::string& Path) {
  std::error_code ec;
  fs::path whole = fs::absolute(Path, ec);
  if (ec) whole = Path;
  whole = whole.lexically_normal();
  std::vector<fs::path> rest;
  for (fs::path head = whole;; head = head.parent_path()) {
    fs::path resolved = fs::canonical(head, ec);
    if (!ec) {
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
      return resolved.lexically_normal();
    }
    if (!head.has_relative_path() || head.filename().empty()) return whole;
    rest.push_back(head.filename());
  }
}

// castra-svc through pkexec: its standard output, or its message.
std::string ServiceLayer(const QString& Verb, const std::string& Input) {
  QProcess p;
  p.start(QStringLiteral("pkexec"), {QStringLiteral("castra-svc"), Verb});
  if (!p.waitForStarted(10000)) throw EConfigAccess("pkexec could not be started");
  if (!Input.empty()) p.write(Input.data(), static_cast<qint64>(Input.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(ServiceLayerTimeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    throw EConfigAccess("castra-svc " + Verb.toStdString() + " did not finish");
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    const QString why = QString::fromUtf8(p.readAllStandardError()).trimmed();
    throw EConfigAccess(why.isEmpty() ? "castra-svc " + Verb.toStdString() + " was refused" : why.toStdString());
  }
  return p.readAllStandardOutput().toStdString();
}

// The service layer works on the packaged server's file and no other: it
// may stand in only for that one.
bool ServiceLayerServes(const std::string& Path) {
  return SameConfigFile(Path, castra::svc::PackagedConfigPath());
}

}  // namespace

bool SameConfigFile(const std::string& Path, const std::string& Other) {
  struct stat a{}, b{};
  if (::stat(Path.c_str(), &a) == 0 && ::stat(Other.c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return Resolved(Path) == Resolved(Other);
}

std::string ReadServerConfig(const std::string& Path) {
  if (Direct(Path, R_OK)) {
    try {
      return castra::svc::ReadConfigFile(DirectPath(Path));
    } catch (const std::exception& e) {
      throw EConfigAccess(e.what());
    }
  }
  if (!ServiceLayerServes(Path)) throw EConfigDenied(Path, false);
  return ServiceLayer(QStringLiteral("config-get"), std::string());
}

void WriteServerConfig(const std::string& Path, const std::string& Bytes) {
  if (Direct(Path, W_OK) && ::access(Folder(Path).c_str(), W_OK | X_OK) == 0) {
    try {
      castra::svc::ReplaceConfigFile(DirectPath(Path), Bytes);
      return;
    } catch (const std::exception& e) {
      throw EConfigAccess(e.what());
    }
  }
  if (!ServiceLayerServes(Path)) throw EConfigDenied(Path, true);
  ServiceLayer(QStringLiteral("config-put"), Bytes);
}

}  // namespace setlow
