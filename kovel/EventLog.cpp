// The program's log front over its event sender.

#include "kovel/EventLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "kovel/AppEventMsg.h"
#include "kovel/Calendar.h"
#include "platform/text/Utf8.h"

namespace kovel {

namespace {

std::atomic<TAppEventMsg*> g_sender{nullptr};

constexpr std::size_t kEchoMax = 4000;  // bytes of one standard-error line

std::atomic<bool> g_echo{false};

// Appends s with every character that could start a new line or steer a
// terminal replaced by "?".
void AppendPrintable(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = platform::Utf8CharAt(s, i, cp);
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 ||
                         cp == 0x2029;
    if (control) {
      out += '?';
      i += n == 0 ? 1 : n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

// One write, so that lines of many threads never mix.
void ToStderr(std::string_view text, std::string_view module) {
  std::string line = EventLogEchoLine(text, module);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Prefixed(std::string_view module, std::string_view op, std::string_view kind,
              std::string_view text, int level) {
  std::string line;
  line.reserve(op.size() + kind.size() + text.size() + 2);
  line.append(op).append(":").append(kind).append(" ").append(text);
  EventLog(line, module, level, 0);
}

}  // namespace

void SetEventLogSender(TAppEventMsg* sender) { g_sender.store(sender); }

void SetEventLogEcho(bool on) { g_echo.store(on); }

std::string EventLogPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(out, text);
  return out;
}

std::string EventLogEchoLine(std::string_view text, std::string_view module) {
  std::string line = NowText("yyyy-mm-dd hh:nn:ss");
  line.reserve(line.size() + module.size() + text.size() + 4);
  line += " [";
  AppendPrintable(line, module);
  line += "] ";
  AppendPrintable(line, text);
  if (line.size() > kEchoMax) {
    // Never inside a character: back up to the first byte of the one cut.
    std::size_t cut = kEchoMax - 3;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "...";
  }
  return line;
}

TAppEventMsg* EventLogSender() { return g_sender.load(); }

void EventLog(std::string_view text, std::string_view module, int level, int action) {
  const bool echo = g_echo.load();
  if (echo) {
    try {
      ToStderr(text, module);
    } catch (...) {
    }
  }
  if (TAppEventMsg* s = g_sender.load()) {
    try {
      s->LogMsg(text, module, level, action);
      return;
    } catch (const std::exception&) {
      // fall through: the line is not lost
    }
  }
  if (echo) return;  // on standard error already
  try {
    ToStderr(text, module);
  } catch (...) {
  }
}

void LogError(std::string_view module, std::string_view op, std::string_view text, int level) {
  try {
    Prefixed(module, op, "*ERROR*", text, level);
  } catch (...) {
  }
}

void LogException(std::string_view module, std::string_view op, std::string_view message,
                  int level) {
  try {
    Prefixed(module, op, "*EXCEPTION*", message, level);
  } catch (...) {
  }
}

void LogWarning(std::string_view module, std::string_view op, std::string_view text, int level) {
  try {
    Prefixed(module, op, "*WARNING*", text, level);
  } catch (...) {
  }
}

}  // namespace kovel
