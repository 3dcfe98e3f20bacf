// Threads made by name. A thread the machine cannot make (its thread
// limit reached, or no memory for the stack) raises EThreadRefused, whose
// text names the thread: "could not start the job thread: Resource
// temporarily unavailable". Every thread a module of the server makes for
// itself is made here, so that such a failure always says which thread it
// was; the module that asked adds its own name (ServiceModule.h).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace platform {

class EThreadRefused : public std::runtime_error {
 public:
  // Module, when given, goes in front: "TRANSFER: could not start ...".
  EThreadRefused(const std::string& Thread, const std::string& Reason, const std::string& Module = "")
      : std::runtime_error((Module.empty() ? std::string() : Module + ": ") + "could not start " + Thread + ": " +
                           Reason),
        FThread(Thread),
        FReason(Reason),
        FModule(Module) {}
  // The thread as named ("the job thread"), the system's reason, and the
  // module named ("" until one is).
  const std::string& Thread() const { return FThread; }
  const std::string& Reason() const { return FReason; }
  const std::string& Module() const { return FModule; }

 private:
  std::string FThread;
  std::string FReason;
  std::string FModule;
};

// Starts Body on a new thread called Name in the texts ("the job thread",
// "script worker thread 2 of 8"). Raises EThreadRefused when the thread
// cannot be made; Body is then never run.
template <class F>
std::thread StartThread(const std::string& Name, F&& Body) {
  try {
    return std::thread(std::forward<F>(Body));
  } catch (const std::exception& e) {
    throw EThreadRefused(Name, e.what());
  }
}

}  // namespace platform
