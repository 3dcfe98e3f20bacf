#include "Clients/Setlow/ConfigFileAccess.h"

#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <filesystem>

#include "Clients/castra-svc/ServerConfigFile.h"

namespace setlow {

namespace {

constexpr int ServiceLayerTimeoutMs = 120000;  // pkexec waits for the password

std::string Folder(const std::string& Path) {
  const std::string f = std::filesystem::path(Path).parent_path().string();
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

}  // namespace

std::string ReadServerConfig(const std::string& Path) {
  if (Direct(Path, R_OK)) {
    try {
      return castra::svc::ReadConfigFile(Path);
    } catch (const std::exception& e) {
      throw EConfigAccess(e.what());
    }
  }
  return ServiceLayer(QStringLiteral("config-get"), std::string());
}

void WriteServerConfig(const std::string& Path, const std::string& Bytes) {
  if (Direct(Path, W_OK) && ::access(Folder(Path).c_str(), W_OK | X_OK) == 0) {
    try {
      castra::svc::ReplaceConfigFile(Path, Bytes);
      return;
    } catch (const std::exception& e) {
      throw EConfigAccess(e.what());
    }
  }
  ServiceLayer(QStringLiteral("config-put"), Bytes);
}

}  // namespace setlow
