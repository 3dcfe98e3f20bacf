// Test support: the real Castra program started on a temporary folder, an
// event log catcher on a UDP port of its own, and a client that sends
// encrypted requests to it over TCP.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kovel/Lines.h"

namespace castra_test {

// A free TCP port on 127.0.0.1 (bound and released at once).
int FreeTcpPort();

// A port for a listener of a server the test starts (the server's own,
// its HTTP gateway's, its CSV packet listener's): drawn as FreeTcpPort
// draws, then held by this process until it ends (bound with SO_REUSEADDR
// on every address, never listened on). No parallel test draws it while
// the server starts, restarts or runs, and the server's listener, which
// sets SO_REUSEADDR too, binds and listens on it beside the hold. A port
// merely free when drawn may be taken by another test before the server
// binds it. Not for a listener of the test's own that does not set
// SO_REUSEADDR.
int ServerTcpPort();

// A TCP port that nobody listens on while the object lives: it is bound
// here (every address, IPv4 and IPv6, without SO_REUSEADDR) and never
// listened on, so a
// connection to it is refused and no other program, such as a parallel
// test's server, can take it meanwhile. A port merely free when drawn may
// be taken and answered by then.
class ClosedTcpPort {
 public:
  ClosedTcpPort();
  ~ClosedTcpPort();
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
  int Port() const { return FPort; }
  // Lets the port go, for a listener of the test's own to take it next.
  void Release();

 private:
  int FPort = 0;
  int FSix = -1;  // the IPv6 side, where the machine has it
  int FFd = -1;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Collects the event datagrams sent to a UDP port on 127.0.0.1.
class EventLogCatcher {
 public:
  EventLogCatcher();
  ~EventLogCatcher();
  int Port() const { return FPort; }
  // Every datagram so far, as text (converted from CP932).
  std::vector<std::string> Lines();
  // Waits until a datagram holds Needle; true when one came in time.
  bool WaitFor(const std::string& Needle, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
  bool Contains(const std::string& Needle);
  // Whether a datagram's message (the text after its stamp, number, host,
  // module, level and action) is exactly Text: a short text that the host
  // name, a path or a token of another line may hold does not count.
  bool HasMessage(const std::string& Text);
  bool WaitForMessage(const std::string& Text, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
  // The datagrams whose module and text are exactly Module and Text (the
  // datagram's seven fields: the text is all after the sixth colon).
  std::size_t Count(const std::string& Module, const std::string& Text);
  // The texts of every datagram of Module so far, in order.
  std::vector<std::string> Messages(const std::string& Module);
  // Waits until Count(Module, Text) reaches AtLeast.
  bool WaitForLine(const std::string& Module, const std::string& Text, std::size_t AtLeast = 1,
                   std::chrono::milliseconds Timeout = std::chrono::seconds(10));

 private:
  int FSock = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FMutex;
  std::vector<std::string> FLines;
};

// One Castra process. Settings are "ServiceMain/Key" or "Class/Section/Key"
// paths with their text, written into the configuration file before start.
// Its standard error is kept (StderrText) rather than mixed into the test's.
class CastraServer {
 public:
  struct Options {
    std::map<std::string, std::string> Settings;
    std::string BindAddress;          // "" = every address
    std::string Firebird = "none";    // --firebird
    std::string Home;                 // "" = a temporary folder of the server's own
    int Port = 0;                     // 0 = a free port
    // The module monitor's tick; the product's 5000 ms made short so that
    // tests do not wait for switched modules.
    int MonitorIntervalMs = 500;
    // Environment variables set for the server process only.
    std::map<std::string, std::string> Environment;
    // --quiet: no copy of the event log on standard error.
    bool Quiet = false;
    // false: the home is left as it is, no configuration file is written
    // (the server makes its own, on the product's port).
    bool WriteConfig = true;
    // A hosts file the server process sees in place of /etc/hosts (needs
    // root; see PrivateHosts.h). "" = the machine's own.
    std::string HostsFile;
    // The server runs in a network namespace of its own, alone with its
    // loopback interface (needs root): nothing else can hold its port, and
    // nothing outside reaches it, so readiness and the log come from its
    // standard error only.
    bool PrivateNetwork = false;
    // The open-file limit the server is started under (RLIMIT_NOFILE, as
    // prlimit --nofile=SOFT:HARD sets it); 0 for the test's own.
    long OpenFilesSoft = 0;
    long OpenFilesHard = 0;
  };

  explicit CastraServer(Options Opts);
  CastraServer() : CastraServer(Options{}) {}
  ~CastraServer();

  // Starts the program and waits until its port accepts connections (in a
  // private network: until it has switched its modules on). Raises when it
  // exits first; ExitStatus then holds its status.
  void Start();
  // SIGTERM, then waits for the exit; returns the exit status.
  int Stop();
  // SIGSTOP: the process still accepts connections (the kernel queues
  // them) but answers nothing, as a hung server does. Thaw (SIGCONT)
  // lets it go on; Stop thaws it first.
  void Freeze();
  void Thaw();
  // Waits for the process to end by itself (e.g. after Halt).
  bool WaitExit(std::chrono::milliseconds Timeout, int* Status = nullptr);
  bool Running();
  // The exit status of a process that has ended (-1 while none has).
  int ExitStatus() const { return FExitStatus; }

  // Everything the process (and its earlier runs) wrote to standard error.
  std::string StderrText() const;
  // Waits until standard error holds Needle; true when it came in time.
  bool WaitStderr(const std::string& Needle,
                  std::chrono::milliseconds Timeout = std::chrono::seconds(10)) const;

  int Port() const { return FPort; }
  // The process's id while it runs (-1 otherwise).
  pid_t Pid() const { return FPid; }
  std::string Host() const { return FOpts.BindAddress.empty() ? "127.0.0.1" : FOpts.BindAddress; }
  const std::string& Home() const { return FHome; }
  std::string ConfigFolder() const { return FHome + "/Norvane"; }
  EventLogCatcher& Log() { return FLog; }

  // Waits until the module monitor's first pass has ended: LAST, which it
  // starts after every other module, reports ONLINE. Tests that compare the
  // program folder before and after wait for this, since starting modules
  // make their folders and files.
  bool WaitSettled(std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
    return WaitModule("LAST", "ONLINE", Timeout);
  }

  // Waits until GetServerInfo reports the module ("COUNTER", "LAST") in the
  // state ("ONLINE", "OFFLINE").
  bool WaitModule(const std::string& Module, const std::string& State,
                  std::chrono::milliseconds Timeout = std::chrono::seconds(15));

  // Sends an encrypted request and returns the reply lines (empty when the
  // exchange failed; ErrorText then says why).
  kovel::Lines Call(kovel::Lines Request, std::string* ErrorText = nullptr);
  // The same over the UTF-8 exchange ("USS:"): the document travels, and
  // is answered, in UTF-8 rather than Shift_JIS.
  kovel::Lines CallUtf8(kovel::Lines Request, std::string* ErrorText = nullptr);
  // Builds Class/Command with the given request elements and sends it.
  kovel::Lines Call(const std::string& Class, const std::string& Command,
                    const std::vector<std::pair<std::string, std::string>>& Elements = {},
                    const std::vector<std::string>& CommandAttrs = {});

  static std::string BinaryPath();
  // True when a server can be given a network namespace of its own here.
  static bool PrivateNetworkAvailable();

 private:
  void StartOnce();
  void WriteConfig();

  Options FOpts;
  std::string FHome;
  std::unique_ptr<TempDir> FTempHome;
  int FPort = 0;
  pid_t FPid = -1;
  int FExitStatus = -1;
  int FStderr = -1;  // an unnamed file in the temporary folder
  EventLogCatcher FLog;
};

// Reply helpers.
std::string ReplyResult(const kovel::Lines& Reply);
std::string ReplyNode(const kovel::Lines& Reply, const std::string& Node);
// The text at a path below the root ("Document/Modules/COUNTER").
std::string DocText(const kovel::Lines& Doc, const std::string& Path);

// The task id of a run of the script Name (as the request named it) that
// SCRIPT's JobRoster lists as active, once one is listed; "" when none is
// within Timeout. Other runs may be active beside it (the server's own
// start and timer scripts), so a test finds its run by its name, never as
// the first active one.
std::string WaitActiveTask(CastraServer& Server, const std::string& Name,
                           std::chrono::milliseconds Timeout = std::chrono::seconds(5));

}  // namespace castra_test
