// Test support: the systemd back end of the service layer against a
// stand-in systemctl found first on PATH while this lives. It says every
// service is loaded and active and takes every start and stop, until
// Refuse(): from then on it refuses every call as systemctl does on a bus
// this user may not use.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "platform/service/SystemdService.h"
#include "support/TestSupport.h"

namespace castra_test {

class StandInSystemctl {
 public:
  static constexpr const char* RefusalText = "Failed to connect to bus: Permission denied";

  StandInSystemctl() : FPath(qgetenv("PATH")) {
    const std::string program = FBin.path().toStdString() + "/systemctl";
    WriteFileBytes(program, std::string("#!/bin/sh\n"
                                        "if [ -e \"$(dirname \"$0\")/refuse\" ]; then\n"
                                        "  echo '") +
                                RefusalText +
                                "' >&2; exit 1\n"
                                "fi\n"
                                "[ \"$1\" = show ] && printf 'loaded\\nactive\\n'\n"
                                "exit 0\n");
    ::chmod(program.c_str(), 0755);
    qputenv("PATH", FBin.path().toLocal8Bit() + ":" + FPath);
  }
  ~StandInSystemctl() { qputenv("PATH", FPath); }
  StandInSystemctl(const StandInSystemctl&) = delete;
  StandInSystemctl& operator=(const StandInSystemctl&) = delete;

  void Refuse() { WriteFileBytes(FBin.path().toStdString() + "/refuse", ""); }

 private:
  QTemporaryDir FBin;
  QByteArray FPath;
};

}  // namespace castra_test
