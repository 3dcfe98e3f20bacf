/*
 * Starts the server program as a child process for tests, watches it and sends it requests. A
 * start writes the configuration file, forks and execs the binary, then polls until the program
 * reports itself ready; after that requests go over TCP to the chosen port. Meanwhile a thread of
 * the event log catcher gathers datagrams, and the child's standard error gathers in a file that
 * the parent can read while the child runs. The start, wait and stop methods share the process id
 * and exit status: an exit seen by StartOnce, WaitExit or Running sets the id to -1, so later
 * calls neither signal nor wait for a process that is gone.
 */
#include "CastraServer.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelCall.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/PrivateHosts.h"

namespace fs = std::filesystem;

namespace castra_test {

namespace {

// A socket bound to a port of every address that nobody else holds, IPv4
// and (in Six, where the machine has it) IPv6; Port gets the port.
int BindDrawnPort(int& Port, int& Six) {
  // Drawn below the kernel's range of ephemeral ports (32768 and up), which
  // the many client connections of parallel tests keep taking; a port that
  // is taken is drawn again.
  static std::mutex drawing;
  // Seeded once per process from random_device, so that test programs running side by side draw
  // different sequences. Threads of one program share the engine, whose state the mutex guards.
  static std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port;
    {
      std::lock_guard<std::mutex> lock(drawing);
      port = range(draw);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // SO_REUSEADDR is left unset here: the bind then fails even on a port that another test holds
    // through ServerTcpPort, because Linux shares a port only when both sockets have the option
    // set.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      continue;
    }
    // Where the machine has no IPv6, Six stays -1 and the IPv4 socket alone decides that the port
    // is free.
    Six = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Six >= 0) {
      int only = 1;
      // Without IPV6_V6ONLY the IPv6 wildcard address would cover IPv4 too, and this bind would
      // clash with the socket fd just bound to the same port.
      setsockopt(Six, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_any;
      a6.sin6_port = htons(static_cast<uint16_t>(port));
      // A port free on IPv4 but taken on IPv6 counts as taken: both sockets are closed and another
      // number is drawn. Six goes back to -1 so that no caller closes that descriptor again.
      if (bind(Six, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) {
        close(Six);
        Six = -1;
        close(fd);
        continue;
      }
    }
    Port = port;
    return fd;
  }
  throw std::runtime_error("no free port");
}

}  // namespace

// Both sockets are closed before the number is returned, so the port is known to have been free at
// the draw only, and nothing holds it for the caller.
int FreeTcpPort() {
  int port = 0, six = -1;
  close(BindDrawnPort(port, six));
  if (six >= 0) close(six);
  return port;
}

int ServerTcpPort() {
  static std::mutex holding;
  static std::vector<int> held;  // kept until the process ends
  int port = 0, six = -1;
  const int fd = BindDrawnPort(port, six);
  // Set after the bind, not before: the draw has to be exclusive, so that it avoids the ports
  // other tests hold, while the server's own bind, coming later with the same option, has to be
  // let in beside this socket.
  int one = 1;
  for (int f : {fd, six}) {
    if (f >= 0) setsockopt(f, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  std::lock_guard<std::mutex> lock(holding);
  // Each call keeps up to two descriptors open until the process ends. They are close-on-exec, so
  // the server does not inherit them.
  held.push_back(fd);
  if (six >= 0) held.push_back(six);
  return port;
}

// This relies on the order of the members: FPort and FSix are declared before FFd, so their
// initial values are in place before BindDrawnPort writes to them. Were FFd declared first, the
// initializers would then overwrite the port with 0 and the IPv6 descriptor with -1.
ClosedTcpPort::ClosedTcpPort() : FFd(BindDrawnPort(FPort, FSix)) {}

ClosedTcpPort::~ClosedTcpPort() { Release(); }

// Setting each descriptor to -1 makes a second call, or the destructor after a call, do nothing.
// FPort is kept, so Port still names the port for the listener that takes it next.
void ClosedTcpPort::Release() {
  for (int* fd : {&FFd, &FSix}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "castra-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
  // buffer that ends in a null character.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code does not throw for a file that cannot be removed; a destructor
  // must not throw.
  fs::remove_all(FPath, ec);
}

// The thread starts in the constructor's body, after the socket is open and the other members
// exist. FMutex and FLines are declared after FThread, so starting it in the initializer list
// would let it use them too early.
EventLogCatcher::EventLogCatcher() {
  FSock = OpenLoopbackUdp(FPort);
  FThread = std::thread([this] {
    char buf[4096];
    while (!FStop) {
      pollfd p{FSock, POLLIN, 0};
      // The 100 ms limit lets the loop look at FStop again when no datagram comes, which bounds
      // how long the destructor waits in join.
      if (poll(&p, 1, 100) != 1) continue;
      // One recv takes one datagram; what goes beyond 4096 bytes of it is dropped, not delivered
      // by the next call.
      ssize_t n = recv(FSock, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lk(FMutex);
      FLines.push_back(platform::Cp932ToUtf8(std::string(buf, static_cast<size_t>(n))));
    }
  });
}

EventLogCatcher::~EventLogCatcher() {
  // The order matters: the thread has to end before the socket is closed, or it could poll a
  // descriptor number that has since been given to something else.
  FStop = true;
  FThread.join();
  close(FSock);
}

// Returns a copy, so the caller can walk the lines without the lock while the thread adds more.
std::vector<std::string> EventLogCatcher::Lines() {
  std::lock_guard<std::mutex> lk(FMutex);
  return FLines;
}

bool EventLogCatcher::Contains(const std::string& Needle) {
  std::lock_guard<std::mutex> lk(FMutex);
  for (const auto& l : FLines) {
    if (l.find(Needle) != std::string::npos) return true;
  }
  return false;
}

namespace {

// Polls Check until it holds or Timeout has passed.
bool PollLines(const std::function<bool()>& Check, std::chrono::milliseconds Timeout) {
  // No lock is held here. Check takes FMutex itself on each pass, and the catcher thread can add
  // lines during the sleeps; a caller that already held the mutex, which is not recursive, would
  // deadlock.
  auto until = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (Check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline counts a line that came during the final sleep, and makes a
  // Timeout of zero still check once.
  return Check();
}

// A datagram "stamp:number:host:module:level:action:text" split into its
// module and its message (the text after the sixth colon); false when the
// line has fewer fields.
bool SplitLine(const std::string& Line, std::string& Module, std::string& Message) {
  std::size_t at = 0;
  // For "s:1:h:BASIC:I:start:a:b" the pass with field 3 takes "BASIC", and after the sixth colon
  // the rest, "a:b", is the message with its own colon kept. A line with four or five colons sets
  // Module and still returns false, so callers test the result first.
  for (int field = 0; field < 6; ++field) {
    const std::size_t colon = Line.find(':', at);
    if (colon == std::string::npos) return false;
    if (field == 3) Module = Line.substr(at, colon - at);
    at = colon + 1;
  }
  Message = Line.substr(at);
  return true;
}

}  // namespace

std::size_t EventLogCatcher::Count(const std::string& Module, const std::string& Text) {
  std::lock_guard<std::mutex> lk(FMutex);
  std::size_t n = 0;
  std::string module, message;
  for (const auto& l : FLines) {
    if (SplitLine(l, module, message) && module == Module && message == Text) ++n;
  }
  return n;
}

std::vector<std::string> EventLogCatcher::Messages(const std::string& Module) {
  std::lock_guard<std::mutex> lk(FMutex);
  std::vector<std::string> out;
  std::string module, message;
  for (const auto& l : FLines) {
    if (SplitLine(l, module, message) && module == Module) out.push_back(message);
  }
  return out;
}

bool EventLogCatcher::HasMessage(const std::string& Text) {
  std::lock_guard<std::mutex> lk(FMutex);
  std::string module, message;
  for (const auto& l : FLines) {
    if (SplitLine(l, module, message) && message == Text) return true;
  }
  return false;
}

bool EventLogCatcher::WaitForLine(const std::string& Module, const std::string& Text, std::size_t AtLeast,
                                  std::chrono::milliseconds Timeout) {
  // Count covers the time since the catcher was made, earlier runs of the server included. To wait
  // for a new line when two equal ones have already come, pass 3 as AtLeast.
  return PollLines([&] { return Count(Module, Text) >= AtLeast; }, Timeout);
}

bool EventLogCatcher::WaitFor(const std::string& Needle, std::chrono::milliseconds Timeout) {
  return PollLines([&] { return Contains(Needle); }, Timeout);
}

bool EventLogCatcher::WaitForMessage(const std::string& Text, std::chrono::milliseconds Timeout) {
  return PollLines([&] { return HasMessage(Text); }, Timeout);
}

// CASTRA_BUILD_DIR in the environment wins over the default compiled in.
std::string CastraServer::BinaryPath() {
  const char* dir = std::getenv("CASTRA_BUILD_DIR");
  std::string base = dir != nullptr ? dir : CASTRA_BUILD_DIR_DEFAULT;
  return base + "/Castra/Castra";
}

CastraServer::CastraServer(Options Opts) : FOpts(std::move(Opts)) {
  if (FOpts.Home.empty()) {
    FTempHome = std::make_unique<TempDir>();
    FHome = FTempHome->Path();
  } else {
    FHome = FOpts.Home;
  }
  // A port named in the options is used as it is and not held by this process; only a drawn one is
  // reserved through ServerTcpPort.
  FPort = FOpts.Port != 0 ? FOpts.Port : ServerTcpPort();
  // An unnamed file, or a named one removed at once where the file system
  // has no unnamed files.
  const std::string tmp = fs::temp_directory_path().string();
  FStderr = open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (FStderr < 0) {
    std::string name = tmp + "/castra-stderr-XXXXXX";
    FStderr = mkostemp(name.data(), O_CLOEXEC);
    if (FStderr >= 0) unlink(name.c_str());
  }
  if (FStderr < 0) throw std::runtime_error("no file for the server's standard error");
}

CastraServer::~CastraServer() {
  // The process has to be gone before the members are destroyed, since FTempHome then removes the
  // folder it works in.
  if (FPid > 0) Stop();
  close(FStderr);
}

std::string CastraServer::StderrText() const {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    // The child's standard error is a duplicate of this descriptor and shares its file offset.
    // pread leaves that offset alone, whereas read would move the place where the server writes
    // next.
    const ssize_t n = pread(FStderr, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The search covers earlier runs too, so after a restart a Needle that an earlier run wrote
// matches at once.
bool CastraServer::WaitStderr(const std::string& Needle, std::chrono::milliseconds Timeout) const {
  auto until = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (StderrText().find(Needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return StderrText().find(Needle) != std::string::npos;
}

void CastraServer::WriteConfig() {
  fs::create_directories(ConfigFolder());
  std::string file = ConfigFolder() + "/NVAppService.xml";
  pugi::xml_document doc;
  // A file that is already there is loaded and kept, and only the paths in the settings are
  // changed, so a restart keeps what the server or the test has put in it.
  const bool fresh = !fs::exists(file);
  if (!fresh) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kovel::LoadBytes(doc, bytes);
  } else {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "Shift_JIS";
    auto root = doc.append_child("Document");
    root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  }
  auto settings = FOpts.Settings;
  // Put in a copy of the settings, so FOpts keeps what the test gave. FPort replaces a port number
  // given there, because the readiness probe and the requests go to FPort.
  settings["ServiceMain/PortNumber"] = std::to_string(FPort);
  // The CSV packet listener opens its port on every address: in a file the
  // harness makes, a free one, never the system's 27102, unless the test
  // names one.
  if (fresh && !settings.count("Class/CSVIF/ServerPort"))
    settings["Class/CSVIF/ServerPort"] = std::to_string(ServerTcpPort());
  pugi::xml_node root = doc.document_element();
  for (const auto& [path, value] : settings) {
    pugi::xml_node n = root;
    size_t start = 0;
    // For "Class/CSVIF/ServerPort" the slashes at 5 and 11 give the parts "Class", "CSVIF" and
    // "ServerPort". Each is looked up below the one before and made when absent, so an existing
    // value is replaced and not doubled.
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      pugi::xml_node c = n.child(part.c_str());
      n = c ? c : n.append_child(part.c_str());
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    n.text().set(value.c_str());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kovel::SaveBytes(doc);
}

namespace {

const char* const kReadyLine = "StartupModules: start...";

// Counts datagrams that hold needle, each once however often it occurs there; CountText counts the
// occurrences in one text, overlapping ones included, so "aa" is found twice in "aaa".
size_t CountLines(EventLogCatcher& log, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : log.Lines()) n += l.find(needle) != std::string::npos;
  return n;
}

size_t CountText(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// In the child, before exec: a network namespace of its own with its
// loopback interface up.
bool UsePrivateNetwork() {
  // unshare moves the calling process itself, so this belongs in a forked child; in the test
  // process it would cut off its own sockets opened afterwards.
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::memcpy(req.ifr_name, "lo", 3);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  // The current flags are read first, so that only IFF_UP is added to them. The loopback of a new
  // namespace starts down.
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool CastraServer::PrivateNetworkAvailable() {
  static const bool available = [] {
    // Tried out in a child, because success changes the network of the process that calls it. The
    // child leaves with _exit, so it neither runs the test's exit handlers nor flushes its copied
    // buffers. The answer is kept for the life of the process.
    const pid_t pid = fork();
    if (pid == 0) _exit(UsePrivateNetwork() ? 0 : 1);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return available;
}

void CastraServer::Start() {
  // A port drawn for the server may be taken by another test before the
  // server binds it: draw another and start again.
  for (int attempt = 1;; ++attempt) {
    // Standard error keeps the text of earlier attempts, so the search for the failure message
    // begins where this attempt's output begins.
    const size_t stderrBefore = StderrText().size();
    try {
      StartOnce();
      return;
    } catch (const std::runtime_error&) {
      const bool portTaken =
          StderrText().find("could not be made", stderrBefore) != std::string::npos;
      // A new port helps only if the harness chose the old one and writes the configuration that
      // carries it to the server. Other failures, and the fifth failed attempt, go to the caller.
      if (FOpts.Port != 0 || !FOpts.WriteConfig || !portTaken || attempt >= 5) throw;
      FPort = ServerTcpPort();
    }
  }
}

void CastraServer::StartOnce() {
  if (FOpts.WriteConfig) WriteConfig();
  // The ready line of an earlier run stays in the log and on standard error, so readiness means
  // more such lines than before: with one there already, the count has to reach 2.
  const size_t readyBefore = CountLines(FLog, kReadyLine);
  const size_t readyBeforeOnStderr = CountText(StderrText(), kReadyLine);
  std::vector<std::string> args = {BinaryPath(), "--home", FHome, "--log-port",
                                   std::to_string(FLog.Port()), "--firebird", FOpts.Firebird,
                                   "--monitor-interval", std::to_string(FOpts.MonitorIntervalMs)};
  if (!FOpts.BindAddress.empty()) {
    args.push_back("--bind");
    args.push_back(FOpts.BindAddress);
  }
  if (FOpts.Quiet) args.push_back("--quiet");
  // argv and envp point into the strings of args and envText, which must not change from here to
  // execve. They are built before the fork because allocating in the child could block on a lock
  // that another thread held at the fork.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment, with the options' variables over this process's own.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Split at the first equals sign only: "A=b=c" gives the name "A" and the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : FOpts.Environment) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool noneShared = FOpts.HostsFile.empty() || NoSharedMounts();
  // A hard limit of 0 follows the soft one: soft 256 and hard 0 give 256 for both.
  rlimit openFiles{static_cast<rlim_t>(FOpts.OpenFilesSoft),
                   static_cast<rlim_t>(FOpts.OpenFilesHard > 0 ? FOpts.OpenFilesHard : FOpts.OpenFilesSoft)};
  // Forgets the status of an earlier run, so ExitStatus gives -1 while the new one is running.
  FExitStatus = -1;
  FPid = fork();
  if (FPid == 0) {
    // Between fork and exec: system calls only (the test has threads).
    if (dup2(FStderr, STDERR_FILENO) < 0) _exit(125);
    // The exit codes tell which step failed: 125 for standard error, 126 for the hosts file, the
    // network or the file limit, 127 for the exec. They show up in the message that StartOnce
    // throws.
    if (!FOpts.HostsFile.empty() && !UsePrivateHostsFile(FOpts.HostsFile.c_str(), noneShared)) _exit(126);
    if (FOpts.PrivateNetwork && !UsePrivateNetwork()) _exit(126);
    // The limit comes after the other steps, since UsePrivateNetwork opens a socket, which a low
    // limit could refuse.
    if (FOpts.OpenFilesSoft > 0 && setrlimit(RLIMIT_NOFILE, &openFiles) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Ready when the listener accepts a connection.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    if (waitpid(FPid, &st, WNOHANG) == FPid) {
      FPid = -1;
      // An end by signal is given as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
      FExitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      throw std::runtime_error("Castra exited at start, status " + std::to_string(FExitStatus));
    }
    if (FOpts.PrivateNetwork) {
      // Out of reach: ready once its standard error says so.
      if (CountText(StderrText(), kReadyLine) > readyBeforeOnStderr) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A port held by someone else's full listen queue must not hold this
    // probe for the kernel's connect retries (minutes).
    timeval probeLimit{0, 500000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &probeLimit, sizeof probeLimit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(FPort));
    // inet_pton with AF_INET reads dotted IPv4 text only, so BindAddress has to be such an address
    // and not a host name.
    inet_pton(AF_INET, Host().c_str(), &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    // The port opens before the dispatcher is attached: ready once BASIC
    // has switched the modules on, which it does through the dispatcher.
    if (ok && CountLines(FLog, kReadyLine) > readyBefore) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("Castra did not open its port");
}

bool CastraServer::WaitExit(std::chrono::milliseconds Timeout, int* Status) {
  // With no process running this returns true at once and leaves Status untouched; ExitStatus
  // still gives the last status.
  if (FPid <= 0) return true;
  auto until = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    if (waitpid(FPid, &st, WNOHANG) == FPid) {
      FPid = -1;
      FExitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (Status != nullptr) *Status = FExitStatus;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// This also collects an ended process: the call that finds the exit stores the status and clears
// FPid, so a later Stop returns -1 and ExitStatus has the value.
bool CastraServer::Running() {
  if (FPid <= 0) return false;
  int st = 0;
  if (waitpid(FPid, &st, WNOHANG) == FPid) {
    FPid = -1;
    FExitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void CastraServer::Freeze() {
  if (FPid <= 0 || kill(FPid, SIGSTOP) != 0) return;
  // The stop reaches each thread in turn: a request sent before the last
  // one stops could still be answered. The stop is reported to the parent
  // once the whole process stands still.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid gives 0 while there is nothing to report, which keeps the loop going; WNOHANG lets the
  // five second limit take effect.
  while (waitpid(FPid, &status, WUNTRACED | WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CastraServer::Thaw() {
  if (FPid > 0) kill(FPid, SIGCONT);
}

int CastraServer::Stop() {
  if (FPid <= 0) return -1;
  kill(FPid, SIGCONT);  // a frozen process would hold SIGTERM back
  kill(FPid, SIGTERM);
  int status = -1;
  // WaitExit returns false only while the process is still uncollected, so its id cannot have
  // passed to another process when SIGKILL is sent.
  if (!WaitExit(std::chrono::seconds(30), &status)) {
    kill(FPid, SIGKILL);
    WaitExit(std::chrono::seconds(5), &status);
  }
  return status;
}

bool CastraServer::WaitModule(const std::string& Module, const std::string& State,
                              std::chrono::milliseconds Timeout) {
  auto until = std::chrono::steady_clock::now() + Timeout;
  // Asks at least once, even with a Timeout of zero. A failed exchange gives an empty reply and so
  // an empty text, which matches no named state, and the loop asks again.
  do {
    if (DocText(Call("BASIC", "GetServerInfo"), "Document/Modules/" + Module) == State) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

kovel::Lines CastraServer::Call(kovel::Lines Request, std::string* ErrorText) {
  kovel::Lines reply;
  std::string usedDB, error;
  kovel::PerformKOVELCmd(nullptr, Host(), FPort, Request, reply, usedDB, error, true);
  if (ErrorText != nullptr) *ErrorText = error;
  return reply;
}

kovel::Lines CastraServer::CallUtf8(kovel::Lines Request, std::string* ErrorText) {
  kovel::Lines reply;
  std::string usedDB, error;
  kovel::PerformAgentCmdEx(nullptr, Host(), FPort, Request, reply, usedDB, error, true, nullptr);
  if (ErrorText != nullptr) *ErrorText = error;
  return reply;
}

kovel::Lines CastraServer::Call(const std::string& Class, const std::string& Command,
                                const std::vector<std::pair<std::string, std::string>>& Elements,
                                const std::vector<std::string>& CommandAttrs) {
  kovel::Lines req;
  kovel::BuildCmdSkel2(Class, Command, req, CommandAttrs);
  // The elements are added in the order given. The request goes out without an ErrorText, so a
  // failed exchange shows only as an empty reply.
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  return Call(req);
}

std::string ReplyResult(const kovel::Lines& Reply) { return ReplyNode(Reply, "Result"); }

std::string ReplyNode(const kovel::Lines& Reply, const std::string& Node) {
  if (Reply.empty()) return "";
  return kovel::GetReplyNode(Node, Reply);
}

std::string DocText(const kovel::Lines& Doc, const std::string& Path) {
  // A failed exchange leaves no lines; it reads as an empty text and is not given to the parser.
  if (Doc.empty()) return "";
  pugi::xml_document d;
  kovel::LoadLines(d, Doc);
  return kovel::GetPathText(d, Path);
}

std::string WaitActiveTask(CastraServer& Server, const std::string& Name, std::chrono::milliseconds Timeout) {
  const auto until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    const kovel::Lines roster = Server.Call("SCRIPT", "JobRoster", {}, {"active_only=yes"});
    if (!roster.empty()) {
      pugi::xml_document d;
      kovel::LoadLines(d, roster);
      for (pugi::xml_node item : kovel::FindPath(d, "List/Records").children("Item")) {
        // An item without a ShortName reads as an empty text, so it cannot match a script that has
        // a name. The first match in the roster wins.
        if (Name == item.child("ShortName").text().get()) return item.child("TaskID").text().get();
      }
    }
    // Tested after the query, so the roster is read at least once however short Timeout is.
    if (std::chrono::steady_clock::now() >= until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace castra_test
