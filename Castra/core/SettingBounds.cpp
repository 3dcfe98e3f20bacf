/*
 * Derives how many threads, connections and pool items the server may use from the machine's
 * limits, and holds configured counts within them. ThreadBudget and OpenFileLimit read the raw
 * limits; ThreadShare and ConnectionsByOpenFiles cut them down to ceilings, which BoundConnections
 * and PoolSizeCeiling build on. The thread share is fixed at its first use, while the open-file
 * limit is read anew each time, so raising it still takes effect later.
 */
#include "Castra/core/SettingBounds.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace castra {

namespace {

// A number from a file of /proc/sys; LONG_MAX when it does not read.
long ProcNumber(const char* Path) {
  std::ifstream in(Path);
  long value = 0;
  // An unreadable or non-positive number becomes LONG_MAX, so it drops out of the std::min in
  // ThreadBudget.
  if (in >> value && value > 0) return value;
  return LONG_MAX;
}

// Descriptors a connection is counted at (see SettingBounds.h).
constexpr long kDescriptorsPerConnection = 3;

}  // namespace

long ThreadBudget() {
  long budget = std::min(ProcNumber("/proc/sys/kernel/threads-max"), ProcNumber("/proc/sys/kernel/pid_max"));
  rlimit r{};
  if (::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    // Capped while still an rlim_t, since a larger value would not fit in a long.
    budget = std::min(budget, static_cast<long>(std::min<rlim_t>(r.rlim_cur, LONG_MAX)));
  }
  return budget;
}

long OpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  return static_cast<long>(std::min<rlim_t>(r.rlim_cur, LONG_MAX));
}

std::string RaiseOpenFileLimit(long& Before) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
    Before = OpenFileLimit();
    return std::strerror(errno);
  }
  Before = r.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(std::min<rlim_t>(r.rlim_cur, LONG_MAX));
  if (r.rlim_cur == r.rlim_max) return "";
  // A process may raise its soft limit up to the hard one without privileges.
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return std::strerror(errno);
  return "";
}

int ConnectionsByOpenFiles() {
  // Half the descriptors stay free for other uses: a limit of 1024 gives 512, then 170
  // connections. The clamp comes before the cast, so LONG_MAX becomes INT_MAX, and a tiny limit
  // still allows 1.
  return static_cast<int>(std::clamp<long>(OpenFileLimit() / 2 / kDescriptorsPerConnection, 1, INT_MAX));
}

int ConnectionCeiling() { return std::min(ThreadShare(), ConnectionsByOpenFiles()); }

kovel::TConnectionBudget& ListenerConnections() {
  // Never destroyed: a connection thread the stop gave up on may still
  // give its place back as the program ends.
  static kovel::TConnectionBudget* const budget = new kovel::TConnectionBudget();
  // Set at each call, so a limit raised since the last one is taken up.
  budget->Limit = ConnectionsByOpenFiles();
  return *budget;
}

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

int BoundConnections(const std::string& Setting, int Value,
                     const std::function<void(const std::string&)>& Log, const std::string& Shown) {
  const int max = ConnectionCeiling();
  // Values below 1 are also handled here and become 1.
  if (Value <= max) return BoundSetting(Setting, Value, 1, max, Log);
  if (Log) {
    // On a tie the thread limit is named.
    const bool byThreads = max == ThreadShare();
    Log(Setting + " " + (Shown.empty() ? std::to_string(Value) : Shown) + " is more than the server can hold; " +
        std::to_string(max) + " is used (bounded by the " +
        (byThreads ? "thread limit, " + std::to_string(ThreadBudget())
                   : "open-file limit, " + std::to_string(OpenFileLimit())) +
        ")");
  }
  return max;
}

}  // namespace castra
