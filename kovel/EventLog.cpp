// The program's log front over its event sender.

#include "kovel/EventLog.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "kovel/AppEventMsg.h"

namespace kovel {

namespace {

std::atomic<TAppEventMsg*> g_sender{nullptr};

void ToStderr(std::string_view text, std::string_view module, int level, int action) {
  std::string line;
  line.reserve(module.size() + text.size() + 32);
  line.append(module).append(":").append(std::to_string(level)).append(":");
  line.append(std::to_string(action)).append(":").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);  // one call: lines never mix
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

TAppEventMsg* EventLogSender() { return g_sender.load(); }

void EventLog(std::string_view text, std::string_view module, int level, int action) {
  if (TAppEventMsg* s = g_sender.load()) {
    try {
      s->LogMsg(text, module, level, action);
      return;
    } catch (const std::exception&) {
      // fall through: the line is not lost
    }
  }
  try {
    ToStderr(text, module, level, action);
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
