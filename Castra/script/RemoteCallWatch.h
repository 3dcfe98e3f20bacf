// Ends the calls to other servers of runs that were killed. A run that
// waits for another server registers its run record and the call's
// TCallAbort for the time of the call; one thread of the pool looks at the
// kill flags of the registered runs every 100 ms and aborts the calls of
// those that must end, so a killed run (or the server's stop) does not
// wait out the client's answer wait. The thread starts with the first call
// and sleeps while none is registered.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace castra {

class TCallAbort;
class TLUASessionItem;

namespace script {

class TRemoteCallWatch {
 public:
  TRemoteCallWatch() = default;
  ~TRemoteCallWatch();
  TRemoteCallWatch(const TRemoteCallWatch&) = delete;
  TRemoteCallWatch& operator=(const TRemoteCallWatch&) = delete;

  // The registration of one call for its lifetime.
  class TScope {
   public:
    TScope(TRemoteCallWatch& Watch, const TLUASessionItem& Run, TCallAbort& Abort);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TRemoteCallWatch& FWatch;
    std::list<std::pair<const TLUASessionItem*, TCallAbort*>>::iterator FEntry;
  };

  // How often the kill flags are looked at.
  static constexpr int kPollMs = 100;

 private:
  void Watch();

  std::mutex FMutex;
  std::condition_variable FWake;
  std::list<std::pair<const TLUASessionItem*, TCallAbort*>> FCalls;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace script
}  // namespace castra
