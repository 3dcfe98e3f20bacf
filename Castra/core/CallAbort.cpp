/*
 * Run registers one client with several aborts, performs the operation and unregisters the client
 * before destroying it. Abort reaches registered clients from another thread through FLive, under
 * each abort's own mutex. Scopes link into a per-thread chain that Current walks.
 */
#include "Castra/core/CallAbort.h"

#include <algorithm>
#include <memory>

#include "kovel/KOVELClient.h"

namespace castra {

namespace {

thread_local TCallAbortScope* tlsInnermost = nullptr;

}  // namespace

bool TCallAbort::Enter(kovel::TKOVELClient* Client) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Tested under the lock Abort takes, so a client is either refused here or already in FLive when
  // Abort walks it.
  if (FAborted) return false;
  FLive.insert(Client);
  return true;
}

void TCallAbort::Leave(kovel::TKOVELClient* Client) {
  std::lock_guard<std::mutex> lock(FMutex);
  FLive.erase(Client);
}

int TCallAbort::Run(const std::string& Host, int Port, const std::function<int(kovel::TKOVELClient&)>& Op,
                    const std::vector<TCallAbort*>& Also) {
  std::vector<TCallAbort*> all{this};
  for (TCallAbort* a : Also) {
    // Null entries and repeats are dropped: {A, null, A} adds A once.
    if (a != nullptr && std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
  }
  for (TCallAbort* a : all) {
    if (a->Aborted()) return -1;
  }
  auto client = std::make_unique<kovel::TKOVELClient>(Host, Port);
  // Registered with each in turn; an abort that came while the connection
  // was made (or while registering) ends the call here.
  size_t entered = 0;
  while (entered < all.size() && all[entered]->Enter(client.get())) ++entered;
  int code = -1;
  if (entered == all.size()) {
    try {
      code = Op(*client);
    } catch (...) {
      // Swallowed so that the Leave loop below still runs.
      code = -1;
    }
  }
  for (size_t i = 0; i < entered; ++i) all[i]->Leave(client.get());
  return code;
}

void TCallAbort::Abort() {
  std::lock_guard<std::mutex> lock(FMutex);
  FAborted = true;
  // Holding the lock makes Leave wait, which keeps each client alive during this call.
  for (kovel::TKOVELClient* c : FLive) c->Abort();
}

TCallAbortScope::TCallAbortScope(TCallAbort& Abort) : FAbort(Abort), FOuter(tlsInnermost) { tlsInnermost = this; }

// Scopes must end innermost first, on the thread that made them.
TCallAbortScope::~TCallAbortScope() { tlsInnermost = FOuter; }

TCallAbort* TCallAbortScope::Innermost() { return tlsInnermost != nullptr ? &tlsInnermost->FAbort : nullptr; }

std::vector<TCallAbort*> TCallAbortScope::Current() {
  std::vector<TCallAbort*> out;
  for (TCallAbortScope* s = tlsInnermost; s != nullptr; s = s->FOuter) out.push_back(&s->FAbort);
  return out;
}

}  // namespace castra
