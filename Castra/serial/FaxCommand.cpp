/*
 * Turns an argument template into an argument list and runs such a list as a child process with
 * its output captured. FaxArguments splits the template first and fills the placeholders
 * afterwards; RunFaxProgram takes the finished list, and the two share no other state. Template
 * errors and a failed start are raised as EFaxCommandError, while a program that starts and then
 * fails is reported through TFaxRunResult. During a run, one loop on the calling thread reads both
 * pipes, checks for the child's end and watches the deadline.
 */
#include "Castra/serial/FaxCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace castra::devices {

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of each output stream; the rest is read and dropped.
constexpr std::size_t kOutputKeep = 64 * 1024;
// How long the output may stay open after the program ended (a child of
// its own may hold it).
constexpr auto kOutputGrace = std::chrono::milliseconds(200);

EFaxCommandError TemplateError(const std::string& Why) { return EFaxCommandError("FaxCommand: " + Why); }

// Walks the template once, with quote holding the open quote character or 0. inArg is kept apart
// from cur so that '' still gives an empty argument, and quoted text joins what it touches: x"y z"
// '' gives the two arguments "xy z" and "".
std::vector<std::string> SplitTemplate(const std::string& T) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false;
  char quote = 0;
  for (std::size_t i = 0; i < T.size(); i++) {
    const char c = T[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        cur += c;
      }
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        // Inside double quotes a backslash escapes only a double quote or another backslash;
        // before any other character it stays in the text.
        quote = 0;
      } else if (c == '\\' && i + 1 < T.size() && (T[i + 1] == '"' || T[i + 1] == '\\')) {
        cur += T[++i];
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inArg) args.push_back(std::move(cur));
      cur.clear();
      inArg = false;
      continue;
    }
    inArg = true;
    if (c == '\'' || c == '"') {
      // A backslash at the very end has nothing to take and is kept as an ordinary character.
      quote = c;
    } else if (c == '\\' && i + 1 < T.size()) {
      cur += T[++i];
    } else {
      cur += c;
    }
  }
  if (quote != 0) throw TemplateError("unclosed quote");
  if (inArg) args.push_back(std::move(cur));
  return args;
}

// Makes one pass and never scans an inserted value again, so braces inside a value stay as they
// are: with Subject "a{b", the argument "{Subject}!" becomes "a{b!".
std::string Substitute(const std::string& Arg, const std::map<std::string, std::string>& Values) {
  std::string out;
  for (std::size_t i = 0; i < Arg.size(); i++) {
    const char c = Arg[i];
    // Doubled braces are tested before placeholders, so "{{Subject}}" comes out as the text
    // "{Subject}". A single "}" outside a placeholder is copied unchanged.
    if ((c == '{' || c == '}') && i + 1 < Arg.size() && Arg[i + 1] == c) {
      out += c;
      i++;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    const std::size_t close = Arg.find('}', i + 1);
    if (close == std::string::npos) throw TemplateError("unclosed placeholder in " + Arg);
    const std::string name = Arg.substr(i + 1, close - i - 1);
    const auto& known = FaxPlaceholders();
    auto it = Values.find(name);
    // A name must be on the fixed list and also have a value; an extra key in Values does not
    // become a placeholder.
    if (std::find(known.begin(), known.end(), name) == known.end() || it == Values.end()) {
      throw TemplateError("unknown placeholder {" + name + "}");
    }
    out += it->second;
    i = close;
  }
  return out;
}

// The first line of Text holding more than blanks, trimmed.
std::string FirstLine(const std::string& Text) {
  std::size_t at = 0;
  while (at < Text.size()) {
    std::size_t end = Text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(at, end - at);
    const auto b = line.find_first_not_of(" \t");
    if (b != std::string::npos) {
      const auto e = line.find_last_not_of(" \t");
      // The limit of 500 counts bytes, after trimming.
      return line.substr(b, std::min<std::size_t>(e - b + 1, 500));
    }
    at = end + 1;
  }
  return "";
}

// Owns both ends of one pipe; -1 marks an end it does not hold. Open means that the read end has
// not yet reached end of file.
struct TPipe {
  int Read = -1, Write = -1;
  std::string Kept;
  bool Open = false;
  ~TPipe() {
    if (Read >= 0) ::close(Read);
    if (Write >= 0) ::close(Write);
  }
  void Make() {
    int fd[2];
    // O_CLOEXEC keeps the original descriptors out of other programs the server starts; the copies
    // made by dup2 for the child do not carry the flag.
    if (::pipe2(fd, O_CLOEXEC) != 0) throw EFaxCommandError(std::string("pipe failed: ") + std::strerror(errno));
    Read = fd[0];
    Write = fd[1];
    ::fcntl(Read, F_SETFL, ::fcntl(Read, F_GETFL) | O_NONBLOCK);
    Open = true;
  }
  // Reads until the pipe is empty or at its end, which relies on the non-blocking read end.
  // Reading goes on when the kept text is full, because a program facing a full pipe would block.
  void Drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(Read, buf, sizeof buf);
      if (n > 0) {
        // With 65000 bytes kept, room is 536, so a read of 4096 bytes adds 536 and drops the rest.
        const std::size_t room = kOutputKeep - std::min(kOutputKeep, Kept.size());
        Kept.append(buf, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0) Open = false;
      return;
    }
  }
};

// Exit status 3 gives 3; an end by SIGTERM, signal 15, gives 143.
int StatusOf(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status); }

}  // namespace

const std::vector<std::string>& FaxPlaceholders() {
  static const std::vector<std::string> names = {"RecipientFax", "RecipientName", "Subject",   "DocumentName",
                                                 "Note",         "SenderName",    "SenderFax", "SenderTel",
                                                 "SenderTitle",  "BodyFile"};
  return names;
}

std::vector<std::string> FaxArguments(const std::string& Template, const std::map<std::string, std::string>& Values) {
  std::vector<std::string> args = SplitTemplate(Template);
  if (args.empty()) throw TemplateError("no program given");
  for (auto& a : args) a = Substitute(a, Values);
  // Tested again after substitution, since a quoted empty word or an empty value can leave the
  // program's name empty.
  if (args[0].empty()) throw TemplateError("no program given");
  return args;
}

TFaxRunResult RunFaxProgram(const std::vector<std::string>& Argv, int TimeoutMs) {
  if (Argv.empty()) throw EFaxCommandError("FaxCommand: no program given");
  TPipe out, err;
  out.Make();
  err.Make();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they are added, so both copies must come before the closing of
  // everything from 3 up, which would otherwise take the pipes away.
  posix_spawn_file_actions_adddup2(&fa, out.Write, 1);
  posix_spawn_file_actions_adddup2(&fa, err.Write, 2);
  // Nothing of the server (sockets, ports, files) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time-out stops what it started too; the
  // server's blocked stop signals and ignored SIGPIPE are not passed on.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child's own pid the group id, which is why kill(-pid) below reaches the
  // group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  // The pointers refer to Argv's strings, which must stay unchanged until the spawn call returns.
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out.Write);
  ::close(err.Write);
  // End of file cannot arrive while the parent holds a write end. The -1 keeps the destructor from
  // closing these numbers a second time.
  out.Write = err.Write = -1;
  // posix_spawnp returns the error number itself, so rc is used and not errno.
  if (rc != 0) throw EFaxCommandError("could not start " + Argv[0] + ": " + std::strerror(rc));

  TFaxRunResult result;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, TimeoutMs));
  bool exited = false;
  Clock::time_point exitedAt;
  for (;;) {
    pollfd pfd[2];
    nfds_t n = 0;
    for (TPipe* p : {&out, &err}) {
      if (p->Open) pfd[n++] = {p->Read, POLLIN, 0};
    }
    if (n > 0) {
      ::poll(pfd, n, 20);
    } else {
      // Both outputs can be closed while the program still runs; the sleep keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.Drain();
    err.Drain();
    if (!exited) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        exitedAt = Clock::now();
        result.ExitStatus = StatusOf(status);
      }
    }
    // Output written between the last read and the exit is still collected, because the loop goes
    // on until both pipes end or the grace time is over.
    if (exited && ((!out.Open && !err.Open) || Clock::now() - exitedAt > kOutputGrace)) break;
    // Checked after waitpid, so a program found ended in this same round does not count as timed
    // out.
    if (!exited && Clock::now() >= deadline) {
      result.TimedOut = true;
      ::kill(-pid, SIGTERM);
      int status = 0;
      const auto hard = Clock::now() + std::chrono::seconds(1);
      pid_t r = 0;
      // waitpid returns 0 while the program still runs, so this polls every 10 ms for up to one
      // second.
      while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < hard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (r == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      result.ExitStatus = StatusOf(status);
      break;
    }
  }
  result.FirstErrorLine = FirstLine(err.Kept);
  if (result.FirstErrorLine.empty()) result.FirstErrorLine = FirstLine(out.Kept);
  return result;
}

}  // namespace castra::devices
