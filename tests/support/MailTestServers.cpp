/*
 * Starts a Python SMTP sink and a dovecot POP3 server as child processes and talks to them through
 * files in a temporary directory, one directory per server. Each constructor draws a port, starts
 * the child and polls the port until it accepts, with up to three attempts on fresh ports.
 * Afterwards mails are read from or placed into Maildir folders directly, so the accessors reread
 * the disk on each call and keep no cache. The free functions load fixture mails, run Python
 * scripts and fill in the settings that point a server at both children.
 */
#include "support/MailTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/CastraServer.h"
#include "support/TestSupport.h"

#ifndef CASTRA_MAIL_SUPPORT_DIR
#error "CASTRA_MAIL_SUPPORT_DIR names tests/support"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace castra_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string SupportFile(const std::string& Name) {
  return (fs::path(CASTRA_MAIL_SUPPORT_DIR) / Name).string();
}

// One blocking connect to the loopback address, closed again at once, so the child sees a
// connection that carries no data.
bool Accepts(int Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until the child listens on Port; false when it died or took too long.
bool WaitListening(MailChildProcess& Child, int Port, std::chrono::milliseconds Timeout = 15s) {
  const auto until = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Asked before the port, so a child that has already exited counts as failed even if another
    // process accepts there, and the caller need not sit out the full timeout.
    if (!Child.Alive()) return false;
    if (Accepts(Port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// With the error code, a directory that cannot be opened yields an empty list instead of an
// exception. Directory order is unspecified, hence the sort.
std::vector<std::string> SortedFiles(const fs::path& Dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Dir, ec)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Ends a previous child first, so one object can be started repeatedly. A program that cannot be
// executed raises nothing here: the child exits with 127, which Alive reports later.
void MailChildProcess::Start(const std::vector<std::string>& Argv, const std::string& OutputFile) {
  Stop();
  // Built before the fork, so the child has nothing left to allocate. The pointers borrow from
  // Argv, which outlives the exec.
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Append mode keeps the output of earlier attempts in the same file. Close-on-exec drops this
  // descriptor in the new program, while the copies made by dup2 stay open.
  const int out = open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + OutputFile);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    execv(argv[0], argv.data());
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // test process.
    _exit(127);
  }
  close(out);
  FPid = pid;
}

bool MailChildProcess::Alive() {
  if (FPid <= 0) return false;
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    // The child has been reaped, so its pid may be reused; forgetting it keeps Stop from
    // signalling a stranger.
    FPid = -1;
    return false;
  }
  return true;
}

void MailChildProcess::Stop() {
  // Makes a repeated call harmless, as when a server's destructor stops the child and the member's
  // destructor follows.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  // Zero means still running; the reaped pid or an error ends the loop.
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(FPid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie remains.
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  FPid = -1;
}

MailSmtpSink::MailSmtpSink() : FDir(std::make_unique<TempDir>()) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    FPort = ServerTcpPort();
    FProcess.Start({kPython, SupportFile("MailSmtpSink.py"), std::to_string(FPort), FDir->Path()},
                   FDir->Path() + "/sink.log");
    if (WaitListening(FProcess, FPort)) return;
    // The child may be alive without listening, so it is ended before the next port is tried.
    FProcess.Stop();
  }
  throw std::runtime_error("the SMTP sink did not start: " +
                           ReadFileBytes(FDir->Path() + "/sink.log"));
}

// Defined here because the header only forward-declares TempDir, and destroying the unique_ptr
// needs the complete type.
MailSmtpSink::~MailSmtpSink() { FProcess.Stop(); }

std::vector<MailSmtpSink::TMail> MailSmtpSink::Mails() const {
  std::vector<TMail> out;
  const fs::path maildir = fs::path(FDir->Path()) / "Maildir" / "new";
  for (const std::string& name : SortedFiles(maildir)) {
    TMail m;
    m.File = (maildir / name).string();
    m.Text = ReadFileBytes(m.File);
    // A mail and its envelope share one file name in two folders, which is what joins them.
    const std::string envelope = ReadFileBytes(fs::path(FDir->Path()) / "envelopes" / name);
    std::size_t from = 0;
    while (from < envelope.size()) {
      std::size_t end = envelope.find('\n', from);
      // A last line without a newline still counts: its end becomes the size, and the next start
      // lies past it, which ends the loop.
      if (end == std::string::npos) end = envelope.size();
      const std::string line = envelope.substr(from, end - from);
      // The prefix is 10 characters long and that of a recipient 8, so "RCPT TO:bob" gives "bob".
      // Nothing is trimmed after the colon.
      if (line.rfind("MAIL FROM:", 0) == 0) m.MailFrom = line.substr(10);
      if (line.rfind("RCPT TO:", 0) == 0) m.RcptTo.push_back(line.substr(8));
      from = end + 1;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::size_t MailSmtpSink::Sessions() const {
  const std::string lines = ReadFileBytes(fs::path(FDir->Path()) / "sessions");
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

bool MailSmtpSink::WaitMails(std::size_t Count, std::chrono::milliseconds Timeout) const {
  const auto until = std::chrono::steady_clock::now() + Timeout;
  // The check comes before the clock, so even a zero timeout looks once.
  do {
    if (Mails().size() >= Count) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

MailPop3Server::MailPop3Server() : FDir(std::make_unique<TempDir>()) {
  // This port number only varies the password, as in pw-4321-40123; the port to listen on is drawn
  // separately below.
  FPassword = "pw-" + std::to_string(getpid()) + "-" + std::to_string(FreeTcpPort());
  const fs::path root(FDir->Path());
  for (const char* sub : {"run", "state", "home", "Maildir/new", "Maildir/cur", "Maildir/tmp"})
    fs::create_directories(root / sub);
  if (geteuid() == 0) {
    // Dovecot serves no mail to root: the mailbox belongs to its own user,
    // who must be able to reach it.
    const passwd* pw = getpwnam("dovecot");
    if (pw == nullptr) throw std::runtime_error("no user dovecot (dovecot-core installed?)");
    FMailUid = pw->pw_uid;
    FMailGid = pw->pw_gid;
    // Others may pass through the directory but not list it, which lets the mail user reach the
    // Maildir by its full path.
    chmod(root.c_str(), 0711);
    OwnToMailUser((root / "home").string());
    OwnToMailUser((root / "Maildir").string());
    // chown does not descend, so the subfolders are handed over one by one.
    for (const char* sub : {"new", "cur", "tmp"}) OwnToMailUser((root / "Maildir" / sub).string());
  } else {
    FMailUid = getuid();
    FMailGid = getgid();
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    FPort = ServerTcpPort();
    // Written anew for each attempt because it contains the port.
    WriteConfig();
    // -F keeps dovecot in the foreground, so the forked pid is the master process that Stop
    // signals.
    FProcess.Start({"/usr/sbin/dovecot", "-F", "-c", (root / "dovecot.conf").string()},
                   (root / "dovecot.out").string());
    if (WaitListening(FProcess, FPort)) return;
    FProcess.Stop();
  }
  throw std::runtime_error("dovecot did not start: " + LogText());
}

MailPop3Server::~MailPop3Server() { FProcess.Stop(); }

void MailPop3Server::OwnToMailUser(const std::string& Path) const {
  if (geteuid() == 0 && chown(Path.c_str(), FMailUid, FMailGid) != 0)
    throw std::runtime_error("chown failed: " + Path);
}

// Reads FPort, FPassword, FMailUid and FMailGid, so these must be set before the call.
void MailPop3Server::WriteConfig() {
  const fs::path root(FDir->Path());
  const bool asRoot = geteuid() == 0;
  std::string me, myGroup;
  if (const passwd* pw = getpwuid(getuid())) me = pw->pw_name;
  if (const group* gr = getgrgid(getgid())) myGroup = gr->gr_name;
  // Without root dovecot cannot switch users, so all its roles fall to the user running the test.
  const std::string internalUser = asRoot ? "dovecot" : me;
  const std::string internalGroup = asRoot ? "dovecot" : myGroup;
  const std::string loginUser = asRoot ? "dovenull" : me;
  const std::string authUser = asRoot ? "root" : me;

  // The fields after the password stay empty; uid, gid and home come from the static userdb below.
  WriteFileBytes(root / "passwd", FUser + ":{PLAIN}" + FPassword + "::::::\n");
  chmod((root / "passwd").c_str(), 0600);
  const std::string r = root.string();
  std::string conf;
  conf += "base_dir = " + r + "/run\n";
  conf += "state_dir = " + r + "/state\n";
  conf += "log_path = " + r + "/dovecot.log\n";
  conf += "protocols = pop3\n";
  conf += "listen = 127.0.0.1\n";
  conf += "ssl = no\n";
  // The connection has no TLS, so plaintext logins must be allowed explicitly.
  conf += "disable_plaintext_auth = no\n";
  conf += "auth_mechanisms = plain\n";
  conf += "auth_failure_delay = 0\n";
  conf += "default_internal_user = " + internalUser + "\n";
  conf += "default_login_user = " + loginUser + "\n";
  conf += "default_internal_group = " + internalGroup + "\n";
  // Dovecot refuses mail users below this uid. A system account with uid 112 lowers the bound to
  // 112, while uid 1000 leaves it at 500.
  conf += "first_valid_uid = " + std::to_string(std::min<unsigned>(FMailUid, 500)) + "\n";
  conf += "first_valid_gid = 0\n";
  conf += "mail_location = maildir:" + r + "/Maildir\n";
  // The empty chroot turns off the default one, which only root could enter.
  conf += "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n";
  conf += "    port = " + std::to_string(FPort) + "\n  }\n}\n";
  conf += "service anvil {\n  chroot =\n}\n";
  conf += "service auth {\n  user = " + authUser + "\n}\n";
  conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + r + "/passwd\n}\n";
  conf += "userdb {\n  driver = static\n  args = uid=" + std::to_string(FMailUid) +
          " gid=" + std::to_string(FMailGid) + " home=" + r + "/home\n}\n";
  WriteFileBytes(root / "dovecot.conf", conf);
}

// Follows the Maildir delivery rule: write in tmp, then rename into new, so the server never sees
// a half-written mail.
void MailPop3Server::AddMail(const std::string& Text) {
  const fs::path maildir = fs::path(FDir->Path()) / "Maildir";
  ++FSequence;
  char name[64];
  // The number grows by one per mail and keeps ten digits, so sorting names as text gives the
  // order of arrival: 1000000001, then 1000000002.
  std::snprintf(name, sizeof name, "%010d.M%dP%d.castratest", 1000000000 + FSequence, FSequence,
                static_cast<int>(getpid()));
  const fs::path tmp = maildir / "tmp" / name;
  WriteFileBytes(tmp, Text);
  // Done before the rename, so the mail already belongs to the mailbox user when it appears in
  // new.
  OwnToMailUser(tmp.string());
  fs::rename(tmp, maildir / "new" / name);
}

std::size_t MailPop3Server::MailCount() const { return MailTexts().size(); }

std::vector<std::string> MailPop3Server::MailTexts() const {
  const fs::path maildir = fs::path(FDir->Path()) / "Maildir";
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* sub : {"new", "cur"}) {
    for (const std::string& name : SortedFiles(maildir / sub))
      files.emplace_back(name, ReadFileBytes(maildir / sub / name));
  }
  // Sorting by name merges both folders: mail 1000000001 in cur comes before 1000000002 in new,
  // although new was read first.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (auto& f : files) out.push_back(std::move(f.second));
  return out;
}

// FSequence runs on, so later mails do not reuse the names of removed ones. Each listing is
// complete before the first removal.
void MailPop3Server::Clear() {
  const fs::path maildir = fs::path(FDir->Path()) / "Maildir";
  for (const char* sub : {"new", "cur"}) {
    for (const std::string& name : SortedFiles(maildir / sub)) fs::remove(maildir / sub / name);
  }
}

std::string MailPop3Server::LogText() const {
  // The first file holds what the process printed itself, the second what dovecot wrote to its
  // log_path.
  return ReadFileBytes(fs::path(FDir->Path()) / "dovecot.out") +
         ReadFileBytes(fs::path(FDir->Path()) / "dovecot.log");
}

std::string MailFixture(const std::string& Name) {
  const std::string path = SupportFile("MailFixtures/" + Name);
  std::string bytes = ReadFileBytes(path);
  // An empty result is taken as a missing file, so a fixture cannot be empty.
  if (bytes.empty()) throw std::runtime_error("no fixture " + path);
  return bytes;
}

std::string RunPython(const std::string& Script, const std::vector<std::string>& Args) {
  std::string command = std::string(kPython) + " '" + SupportFile(Script) + "'";
  for (const std::string& a : Args) {
    std::string quoted;
    // Inside single quotes the shell treats only the quote itself as special, so it is closed,
    // escaped and reopened: it's becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " '" + quoted + "'";
  }
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // Output already collected is dropped when the script fails. Its error stream is not captured.
  return pclose(p) == 0 ? out : "";
}

std::string PythonDecodeMail(const std::string& Text) {
  TempDir dir;
  const std::string file = dir.Path() + "/mail.eml";
  WriteFileBytes(file, Text);
  return RunPython("MailDecode.py", {file});
}

// Overwrites these keys and leaves other entries alone. The ports are copied now, so both servers
// must already be running.
void AddMailSettings(std::map<std::string, std::string>& Settings, const MailSmtpSink& Sink,
                     const MailPop3Server& Pop) {
  Settings["Class/Mail/AutoOnline"] = "True";
  Settings["Class/Mail/MyMailAddress"] = "castra@example.com";
  Settings["Class/Mail/SMTPServerHost"] = "127.0.0.1";
  Settings["Class/Mail/SMTPServerPort"] = std::to_string(Sink.Port());
  Settings["Class/Mail/POPServerHost"] = "127.0.0.1";
  Settings["Class/Mail/POPServerPort"] = std::to_string(Pop.Port());
  Settings["Class/Mail/POPUserName"] = Pop.UserName();
  Settings["Class/Mail/POPPassword"] = Pop.Password();
}

}  // namespace castra_test
