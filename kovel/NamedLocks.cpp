// Named locks and events over the process's registry of named objects.

#include "kovel/NamedLocks.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace kovel {

namespace {

// Replaces whatever standard exception the open raises with one text that names the event, for
// both the setter and the waiter.
platform::NamedEvent OpenEvent(std::string_view name) {
  try {
    return platform::NamedEvent(name);
  } catch (const std::exception&) {
    throw std::runtime_error("could not create event, " + std::string(name));
  }
}

}  // namespace

bool XmtEnterCriticalSession(std::string_view MutexName, XmtMutexHandle& NewHandle,
                             long long MaxWaitTime) {
  try {
    NewHandle = platform::NamedMutex(MutexName);
  } catch (const std::exception&) {
    throw std::runtime_error("could not open or create mutex, " + std::string(MutexName));
  }
  if (NewHandle.Wait(MaxWaitTime) == platform::WaitResult::TimedOut) {
    // A timed-out caller does not own the mutex, so the handle is closed here and must not go to
    // XmtLeaveCriticalSession.
    NewHandle.Close();
    return false;
  }
  return true;
}

void XmtLeaveCriticalSession(XmtMutexHandle& Handle) {
  // Release comes before Close; when it fails, the exception leaves Handle open.
  if (!Handle.Release()) throw std::runtime_error("ReleaseMutex() failed");
  Handle.Close();
}

void XmtSetEvent(std::string_view EventName) {
  platform::NamedEvent ev = OpenEvent(EventName);
  if (!ev.Set()) throw std::runtime_error("SetEvent() failed");
}

bool XmtWaitEvent(std::string_view EventName, long long MaxWaitTime) {
  platform::NamedEvent ev = OpenEvent(EventName);
  // Clears a signal left from earlier, so only a Set made after this line ends the wait.
  if (!ev.Reset()) throw std::runtime_error("ResetEvent() failed");
  return ev.Wait(MaxWaitTime) == platform::WaitResult::Signalled;
}

}  // namespace kovel
