// Named mutexes and named events shared by every thread of this process.
//
// A name opens the same object from any thread; the object lives while at
// least one handle to it is open and is removed with its last handle, so
// names never pile up. The registry is per process: two servers on one host
// never meet each other's objects.
//
// Mutexes are recursive and owned by a thread: the owner may wait on it
// again at once and must release it as often as it waited. A mutex whose
// owner thread ends without releasing it is given up, and a waiter takes it
// over. An owned mutex lives on until released, even with no handle open.
//
// Events are manual-reset and created not signalled. Because an event ends
// with its last handle, setting one that nobody holds open is lost.
//
// Wait times are milliseconds: negative waits without limit, 0 only tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How a wait ended. Failed: the handle is not open.
enum class WaitResult { Signalled, TimedOut, Failed };

// A handle to a named recursive mutex. Movable, not copyable; the
// destructor closes it (closing does not release ownership).
class NamedMutex {
 public:
  NamedMutex() noexcept = default;
  // Opens the mutex of that name, creating it (not owned) when absent.
  explicit NamedMutex(std::string_view name);
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool IsOpen() const noexcept { return obj_ != nullptr; }
  // Waits until the calling thread owns the mutex or timeoutMs passes.
  WaitResult Wait(long long timeoutMs);
  // Gives up one level of ownership; false when the calling thread does not
  // own the mutex or the handle is not open.
  bool Release() noexcept;
  // Closes the handle; the object goes with its last handle.
  void Close() noexcept;

  struct Object;

 private:
  Object* obj_ = nullptr;
};

// A handle to a named manual-reset event. Movable, not copyable.
class NamedEvent {
 public:
  NamedEvent() noexcept = default;
  // Opens the event of that name, creating it (not signalled) when absent.
  explicit NamedEvent(std::string_view name);
  ~NamedEvent();
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool IsOpen() const noexcept { return obj_ != nullptr; }
  // Signals the event and releases every thread waiting on it at that
  // moment; it stays signalled until reset. False when not open.
  bool Set() noexcept;
  // Makes the event not signalled. False when not open.
  bool Reset() noexcept;
  // Returns at once when the event is signalled, else waits for a set.
  WaitResult Wait(long long timeoutMs);
  void Close() noexcept;

  struct Object;

 private:
  Object* obj_ = nullptr;
};

// Whether an object of that name currently exists (some handle is open).
bool NamedMutexExists(std::string_view name);
bool NamedEventExists(std::string_view name);
// How many threads are waiting on the event of that name right now.
std::size_t NamedEventWaiters(std::string_view name);

}  // namespace platform
