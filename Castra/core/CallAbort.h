// TCallAbort: the connections of one piece of work to other servers, made
// so that another thread can end them at once. A run that is killed or a
// module that stops calls Abort(): every exchange in flight under it is
// shut down, so its waiting operation returns a failure at once instead of
// waiting out the client's answer wait, and new ones are refused until
// Reset().
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace kovel {
class TKOVELClient;
}

namespace castra {

class TCallAbort {
 public:
  // Runs Op on a client connected to Host:Port, registered so that Abort
  // ends it. Op's result code; -1 when Op raised or the call was aborted
  // before it began. A connection that cannot be made raises what the
  // client raised (kovel::EKOVELError "could not open socket(client)").
  int Run(const std::string& Host, int Port, const std::function<int(kovel::TKOVELClient&)>& Op);

  // Ends every exchange in flight and refuses new ones until Reset().
  void Abort();
  void Reset() { FAborted = false; }
  bool Aborted() const { return FAborted.load(); }

 private:
  std::atomic<bool> FAborted{false};
  std::mutex FMutex;
  std::set<kovel::TKOVELClient*> FLive;
};

}  // namespace castra
