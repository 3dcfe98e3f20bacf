// Test support: a program instance that hangs. A socket at the instance's
// path takes connections into its queue and never answers, as the socket
// of a program whose window no longer serves its events does.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cstring>

namespace castra_test {

class HungInstance {
 public:
  // Path: TSingleInstance::SocketPath of the instance's title.
  explicit HungInstance(const QString& Path) : FPath(Path.toLocal8Bit()) {
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (FPath.size() >= static_cast<int>(sizeof a.sun_path)) return;
    std::memcpy(a.sun_path, FPath.constData(), static_cast<std::size_t>(FPath.size()));
    FOk = FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FFd, 8) == 0;
  }
  ~HungInstance() {
    if (FFd >= 0) ::close(FFd);
    if (FOk) ::unlink(FPath.constData());
  }
  HungInstance(const HungInstance&) = delete;
  HungInstance& operator=(const HungInstance&) = delete;

  bool Ok() const { return FOk; }

 private:
  QByteArray FPath;
  int FFd = -1;
  bool FOk = false;
};

}  // namespace castra_test
