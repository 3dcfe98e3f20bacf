// The named locks the radio services hold around their work: the device
// lock around one frame exchange, the TDCP lock around one exclusive TDCP
// attempt. Waits are 3000 ms; the texts are those every such service raises.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/sync/NamedObjects.h"

namespace castra::devices {

// Runs Work holding Lock, released whatever Work does. A wait that expires
// raises "<Op>:WaitForSingleObject() timeout" (Op: "StartXBeeOperation",
// "StartTDCPOperation"), one that cannot start "WaitForSingleObject()
// failed", a release that fails "ReleaseMutex() failed".
inline void RunUnderNamedLock(platform::NamedMutex& Lock, const char* Op, const std::function<void()>& Work,
                              long long WaitMs = 3000) {
  switch (Lock.Wait(WaitMs)) {
    case platform::WaitResult::Signalled:
      break;
    case platform::WaitResult::TimedOut:
      throw std::runtime_error(std::string(Op) + ":WaitForSingleObject() timeout");
    case platform::WaitResult::Failed:
      throw std::runtime_error("WaitForSingleObject() failed");
  }
  try {
    Work();
  } catch (...) {
    Lock.Release();
    throw;
  }
  if (!Lock.Release()) throw std::runtime_error("ReleaseMutex() failed");
}

}  // namespace castra::devices
