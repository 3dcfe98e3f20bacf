// TCallAbort: the connections of one piece of work to other servers, made
// so that another thread can end them at once. A run that is killed or a
// server that stops calls Abort(): every exchange in flight under it is
// shut down, so its waiting operation returns a failure at once instead of
// waiting out the client's answer wait, and new ones are refused until
// Reset().
//
// A call to another server registers its connection with every abort that
// has a say over it (TModuleHost::CallRemote): the one its caller gives,
// those made current on the calling thread (TCallAbortScope: the script
// run the call is made for, however deeply nested in-process requests it
// passed through) and the host's own, which the server's stop ends.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kovel {
class TKOVELClient;
}

namespace castra {

class TCallAbort {
 public:
  // Runs Op on a client connected to Host:Port, registered with this abort
  // (and with each of Also) for the time of Op. Op's result code; -1 when
  // Op raised or an abort came before it began. A connection that cannot
  // be made raises what the client raised (kovel::EKOVELError "could not
  // open socket(client)").
  int Run(const std::string& Host, int Port, const std::function<int(kovel::TKOVELClient&)>& Op,
          const std::vector<TCallAbort*>& Also = {});

  // Ends every exchange in flight and refuses new ones until Reset().
  void Abort();
  void Reset() { FAborted = false; }
  bool Aborted() const { return FAborted.load(); }

 private:
  // Registers Client; false (nothing registered) once aborted.
  bool Enter(kovel::TKOVELClient* Client);
  void Leave(kovel::TKOVELClient* Client);

  std::atomic<bool> FAborted{false};
  std::mutex FMutex;
  std::set<kovel::TKOVELClient*> FLive;
};

// Makes Abort current on the calling thread for the scope's lifetime:
// every call to another server that the thread makes meanwhile registers
// with it. Scopes nest; the calls register with all of them.
class TCallAbortScope {
 public:
  explicit TCallAbortScope(TCallAbort& Abort);
  ~TCallAbortScope();
  TCallAbortScope(const TCallAbortScope&) = delete;
  TCallAbortScope& operator=(const TCallAbortScope&) = delete;

  // The aborts current on this thread, innermost first; the innermost one
  // (nullptr when none).
  static std::vector<TCallAbort*> Current();
  static TCallAbort* Innermost();

 private:
  TCallAbort& FAbort;
  TCallAbortScope* FOuter;
};

}  // namespace castra
