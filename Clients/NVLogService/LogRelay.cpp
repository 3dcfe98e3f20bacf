#include "Clients/NVLogService/LogRelay.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/text/Cp932.h"

namespace castra::logservice {

namespace {

// The largest UDP datagram; anything the socket hands over fits.
constexpr std::size_t kDatagramCap = 65536;
// Datagrams taken from the kernel in one call, and in one turn before the
// file switch and the caller's deadline are looked at again (a flood that
// never lets the queue run empty must not hold the loop).
constexpr int kChunk = 16;
constexpr int kTurn = 1024;

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsOwnFileName(const char* Name) {
  // msg + 14 digits + .log
  if (std::strlen(Name) != 3 + 14 + 4 || std::strncmp(Name, "msg", 3) != 0 || std::strcmp(Name + 17, ".log") != 0)
    return false;
  for (int i = 3; i < 17; ++i)
    if (Name[i] < '0' || Name[i] > '9') return false;
  return true;
}

sockaddr_in Loopback(int Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  return a;
}

}  // namespace

TLogRelay::TLogRelay(TLogServiceConfig Config, int ReceiveBufferBytes)
    : FConfig(std::move(Config)), FReceiveBufferBytes(ReceiveBufferBytes), FReceiver(kDatagramCap, kChunk) {}

TLogRelay::~TLogRelay() {
  if (FFile >= 0) ::close(FFile);
}

std::string TLogRelay::FileNameFor(std::time_t When) {
  std::tm t{};
  ::localtime_r(&When, &t);
  char name[32];
  std::strftime(name, sizeof name, "msg%Y%m%d%H%M%S.log", &t);
  return name;
}

std::string TLogRelay::LineOf(std::string_view Datagram) {
  std::string line = platform::Cp932ToUtf8(Datagram);
  for (char& c : line)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7F) c = ' ';
  return line;
}

std::string TLogRelay::GapLine(std::uint64_t Missed, std::uint64_t Total, std::time_t When,
                               const std::string& Host) {
  std::tm t{};
  ::localtime_r(&When, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H.%M.%S", &t);
  // The file is the lasting record, and its texts are English as every
  // log line's; the console says the same of its own drops in its words.
  return std::string(stamp) + ":0:" + Host + ":NVLogService:7:0:ReceiveLog:*WARNING* " + std::to_string(Missed) +
         " messages lost here, the receive queue was full (" + std::to_string(Total) + " lost since the start)";
}

bool TLogRelay::IsFlushRequest(std::string_view Datagram) {
  constexpr std::string_view flush = "$FLUSHLOG$";
  if (Datagram == flush) return true;
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    pos = Datagram.find(':', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  return Datagram.substr(pos) == flush;
}

void TLogRelay::RemoveOldFiles(std::time_t Now) {
  if (FConfig.LogKeepDays <= 0) return;
  DIR* dir = ::opendir(FConfig.Folder.c_str());
  if (dir == nullptr) return;
  int dfd = ::dirfd(dir);
  std::time_t limit = Now - static_cast<std::time_t>(FConfig.LogKeepDays) * 86400;
  std::vector<std::string> old;
  while (dirent* e = ::readdir(dir)) {
    if (!IsOwnFileName(e->d_name)) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < limit) old.push_back(e->d_name);
  }
  for (const auto& name : old)
    if (::unlinkat(dfd, name.c_str(), 0) != 0)
      std::cerr << "NVLogService: cannot delete " << FConfig.Folder << "/" << name << ": " << std::strerror(errno)
                << "\n";
  ::closedir(dir);
}

void TLogRelay::StartFile() {
  std::time_t now = std::time(nullptr);
  RemoveOldFiles(now);
  std::string path = FConfig.Folder + "/" + FileNameFor(now);
  // Two switches within one second share the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    std::string why = std::strerror(errno);
    if (FFile < 0) throw ELogRelay("cannot open " + path + ": " + why);
    // The old file goes on rather than losing lines.
    std::cerr << "NVLogService: cannot open " << path << ": " << why << "; keeping " << FCurrentPath << "\n";
  } else {
    if (FFile >= 0) ::close(FFile);
    FFile = fd;
    FCurrentPath = path;
  }
  FNextSwitchMs = SteadyMs() + static_cast<long long>(FConfig.Interval) * 1000;
}

void TLogRelay::Open() {
  std::error_code ec;
  std::filesystem::create_directories(FConfig.Folder, ec);
  if (ec) throw ELogRelay("cannot make the folder " + FConfig.Folder + ": " + ec.message());
  StartFile();
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  FHost = host;
  if (auto failed = FReceiver.Open(FConfig.ReceivePort, FReceiveBufferBytes)) {
    if (std::strcmp(failed->Step, "Bind Socket") == 0)
      throw ELogRelay("cannot receive on 127.0.0.1:" + std::to_string(FConfig.ReceivePort) + ": " +
                      std::strerror(failed->Error));
    throw ELogRelay(std::string("cannot make a UDP socket (") + failed->Step + "): " + std::strerror(failed->Error));
  }
}

void TLogRelay::WriteLine(const std::string& Line) {
  if (::write(FFile, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size()))
    std::cerr << "NVLogService: cannot write " << FCurrentPath << ": " << std::strerror(errno) << "\n";
}

void TLogRelay::WriteGap(std::uint32_t Missed) {
  const std::string line = GapLine(Missed, FReceiver.Missed(), std::time(nullptr), FHost);
  WriteLine(line + "\n");
  // The console never saw these either: it is told as by a datagram.
  const std::string datagram = platform::Utf8ToCp932Shown(line);
  sockaddr_in to = Loopback(FConfig.RepeatPort);
  ::sendto(FReceiver.Fd(), datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
}

void TLogRelay::Handle(std::string_view Datagram) {
  ++FReceived;
  sockaddr_in to = Loopback(FConfig.RepeatPort);
  // Nobody listening, or a full buffer, loses the repeat only.
  ::sendto(FReceiver.Fd(), Datagram.data(), Datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  WriteLine(LineOf(Datagram) + "\n");
  if (IsFlushRequest(Datagram)) StartFile();
}

void TLogRelay::RunFor(int WaitMs) {
  long long end = SteadyMs() + WaitMs;
  const client::TDatagramReceiver::TTake take = [this](std::string_view Datagram, std::uint32_t MissedBefore) {
    if (MissedBefore != 0) WriteGap(MissedBefore);
    if (!Datagram.empty()) Handle(Datagram);  // an empty datagram carries nothing
  };
  while (true) {
    long long now = SteadyMs();
    if (now >= FNextSwitchMs) StartFile();
    long long wait = std::min(end, FNextSwitchMs) - now;
    if (wait < 0) wait = 0;
    pollfd p{FReceiver.Fd(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(wait));
    // A turn's worth of what is queued, without waiting again. Then the
    // drops that no datagram came after, also when the wait ran out with
    // nothing queued (a turn that read exactly kTurn may have emptied the
    // queue); while datagrams wait they tell the drops themselves and
    // TakeLateDrops is 0.
    if (n > 0) FReceiver.ReadBatch(kTurn, take);
    if (n >= 0) {
      if (const std::uint32_t late = FReceiver.TakeLateDrops()) WriteGap(late);
    }
    if (n < 0 && errno != EINTR) throw ELogRelay(std::string("poll failed: ") + std::strerror(errno));
    if (n < 0 || SteadyMs() >= end) return;
  }
}

void TLogRelay::Run(const std::atomic<bool>& Stop) {
  while (!Stop.load()) RunFor(500);
}

}  // namespace castra::logservice
