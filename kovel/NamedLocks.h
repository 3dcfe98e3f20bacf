// Named locks and named events through which threads hand work to each
// other. A lock is a recursive mutex owned by a thread; an event is a
// manual-reset event that exists only while some handle to it is open.
// Both live in this process's registry (platform/sync/NamedObjects.h).
//
// Wait times are milliseconds: negative waits without limit, 0 only tests.
// Failures raise std::runtime_error with the texts below; a time-out is no
// failure but the result false.
#pragma once

#include <string_view>

#include "platform/sync/NamedObjects.h"

namespace kovel {

// The handle a caller keeps between entering and leaving a lock.
using XmtMutexHandle = platform::NamedMutex;

// Opens (or creates, not owned) the lock MutexName into NewHandle and waits
// for it. True when the calling thread owns it; false on time-out, with
// NewHandle closed. Raises "could not open or create mutex, " + name.
bool XmtEnterCriticalSession(std::string_view MutexName, XmtMutexHandle& NewHandle,
                             long long MaxWaitTime);

// Releases the lock once and closes the handle. Raises "ReleaseMutex()
// failed" (leaving the handle open) when the calling thread does not own it.
void XmtLeaveCriticalSession(XmtMutexHandle& Handle);

// Opens or creates the event, sets it and closes the handle: a set that no
// open handle keeps is lost. Raises "could not create event, " + name or
// "SetEvent() failed".
void XmtSetEvent(std::string_view EventName);

// Opens or creates the event, resets it, waits for a set and closes the
// handle. True when it was set, false on time-out. Since the event is reset
// first, a set made before the wait began is not seen. Raises "could not
// create event, " + name or "ResetEvent() failed".
bool XmtWaitEvent(std::string_view EventName, long long MaxWaitTime);

}  // namespace kovel
