// Work the program gave up waiting for at its stop. A thread that cannot
// be interrupted (a script inside one long C call) may still run after its
// module's bounded stop wait; once a module abandons such work, the
// service's stop does not wait for the listener's connections (that
// thread may be one of them) and the program ends with _Exit, without
// tearing down what the thread may still use.
#pragma once

#include <atomic>

namespace castra {

inline std::atomic<bool>& AbandonedWorkFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}
inline void MarkWorkAbandoned() { AbandonedWorkFlag().store(true); }
inline bool WorkAbandoned() { return AbandonedWorkFlag().load(); }

}  // namespace castra
