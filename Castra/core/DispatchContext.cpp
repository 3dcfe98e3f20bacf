/*
 * Keeps one flag per thread, false at first; it outlasts a request, so it needs resetting before
 * the next.
 */
#include "Castra/core/DispatchContext.h"

namespace castra::DispatchContext {

namespace {
thread_local bool tlsDocAcquired = false;
}

void ResetDocAcquired() { tlsDocAcquired = false; }
void SetDocAcquired(bool Acquired) { tlsDocAcquired = Acquired; }
bool DocAcquired() { return tlsDocAcquired; }

}  // namespace castra::DispatchContext
