#include "Castra/core/SettingBounds.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace castra {

namespace {

// A number from a file of /proc/sys; LONG_MAX when it does not read.
long ProcNumber(const char* Path) {
  std::ifstream in(Path);
  long value = 0;
  if (in >> value && value > 0) return value;
  return LONG_MAX;
}

long ThreadBudget() {
  long budget = std::min(ProcNumber("/proc/sys/kernel/threads-max"), ProcNumber("/proc/sys/kernel/pid_max"));
  rlimit r{};
  if (::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    budget = std::min(budget, static_cast<long>(std::min<rlim_t>(r.rlim_cur, LONG_MAX)));
  }
  return budget;
}

}  // namespace

int ThreadShare() {
  // Read once: the limits do not change under a running server.
  static const int share = static_cast<int>(std::clamp<long>(ThreadBudget() / 8, 16, INT_MAX));
  return share;
}

int PoolSizeCeiling() { return std::min(kMaxPoolSize, ThreadShare()); }

int BoundSetting(const std::string& Setting, int Value, int Min, int Max,
                 const std::function<void(const std::string&)>& Log) {
  if (Value > Max) {
    if (Log) Log(Setting + " " + std::to_string(Value) + " is more than the server can hold; " + std::to_string(Max) +
                 " is used");
    return Max;
  }
  if (Value < Min) {
    if (Log) Log(Setting + " " + std::to_string(Value) + " is less than " + std::to_string(Min) + "; " +
                 std::to_string(Min) + " is used");
    return Min;
  }
  return Value;
}

}  // namespace castra
