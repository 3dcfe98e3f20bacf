// What a handler tells the dispatcher beside its reply: USER GetUser says
// whether it read the user document, so that the reply may be cached.
// Kept per thread, since handlers run on the thread that dispatches them.
#pragma once

namespace castra::DispatchContext {

void ResetDocAcquired();
void SetDocAcquired(bool Acquired);
bool DocAcquired();

}  // namespace castra::DispatchContext
