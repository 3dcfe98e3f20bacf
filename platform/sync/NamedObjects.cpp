// The per-process registry of named mutexes and events.
//
// Each kind has its own table of name -> object, guarded by one lock. An
// object carries the count of its open handles and is erased when the count
// drops to zero. The count only leaves zero in Open and only reaches zero
// under the table's lock, so the lock is taken to open a name and to close
// its last handle, but not for a reference taken or given back beside
// another one (the mutex's own reference while it is owned): entering and
// leaving a mutex does not touch the table. Waiting never holds the
// table's lock: a waiter holds a handle, so its object stays.

#include "platform/sync/NamedObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

struct NamedMutex::Object {
  std::string name;
  std::atomic<std::size_t> handles{0};  // open handles, plus one while owned

  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;  // default id: nobody
  unsigned long depth = 0;
};

struct NamedEvent::Object {
  std::string name;
  std::atomic<std::size_t> handles{0};

  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  std::uint64_t sets = 0;  // counts sets, so a reset cannot hide one from a waiter
  std::size_t waiters = 0;
};

namespace {

// Longer waits are treated as this long (about 35 years), which keeps the
// deadline arithmetic clear of overflow.
constexpr long long kLongestWaitMs = 1LL << 40;

template <class T>
class Table {
 public:
  T* Open(std::string_view name) {
    std::lock_guard lk(m_);
    auto it = map_.find(std::string(name));
    if (it == map_.end()) {
      auto obj = std::make_unique<T>();
      obj->name = std::string(name);
      it = map_.emplace(obj->name, std::move(obj)).first;
    }
    it->second->handles.fetch_add(1);
    return it->second.get();
  }

  // One more reference to an object that the caller holds open: the count
  // is at least one and cannot reach zero meanwhile.
  void AddRef(T* obj) { obj->handles.fetch_add(1); }

  void Close(T* obj) noexcept {
    // Not the last reference: given back without the table.
    std::size_t n = obj->handles.load();
    while (n > 1) {
      if (obj->handles.compare_exchange_weak(n, n - 1)) return;
    }
    // Perhaps the last: decided under the lock, which Open takes too.
    std::lock_guard lk(m_);
    if (obj->handles.fetch_sub(1) == 1) map_.erase(map_.find(obj->name));
  }

  bool Exists(std::string_view name) {
    std::lock_guard lk(m_);
    return map_.count(std::string(name)) != 0;
  }

  // Runs f on the object of that name under the table's lock; false when
  // there is none.
  template <class F>
  bool With(std::string_view name, F f) {
    std::lock_guard lk(m_);
    auto it = map_.find(std::string(name));
    if (it == map_.end()) return false;
    f(*it->second);
    return true;
  }

 private:
  std::mutex m_;
  std::unordered_map<std::string, std::unique_ptr<T>> map_;
};

// Never destroyed: threads may still close handles while the process exits.
Table<NamedMutex::Object>& Mutexes() {
  static auto* t = new Table<NamedMutex::Object>;
  return *t;
}

Table<NamedEvent::Object>& Events() {
  static auto* t = new Table<NamedEvent::Object>;
  return *t;
}

// Waits on cv until pred holds; timeoutMs < 0 waits without limit.
// Returns pred's final value.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, long long timeoutMs,
             Pred pred) {
  if (timeoutMs < 0) {
    cv.wait(lk, pred);
    return true;
  }
  if (timeoutMs > kLongestWaitMs) timeoutMs = kLongestWaitMs;
  return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

// Gives up one level of o (all of them when abandoning) if the calling
// thread owns it; the last level wakes a waiter and drops the ownership's
// reference.
bool ReleaseOnce(NamedMutex::Object& o, bool abandon) noexcept;

// The mutexes the thread owns. A thread that ends while owning some gives
// them up, so a waiter takes them over instead of waiting for ever.
struct OwnedMutexes {
  std::vector<NamedMutex::Object*> list;
  ~OwnedMutexes() {
    while (!list.empty()) {
      NamedMutex::Object* o = list.back();
      list.pop_back();
      ReleaseOnce(*o, true);
    }
  }
};
thread_local OwnedMutexes t_owned;

bool ReleaseOnce(NamedMutex::Object& o, bool abandon) noexcept {
  {
    std::lock_guard lk(o.m);
    if (o.owner != std::this_thread::get_id()) return false;
    if (!abandon && --o.depth > 0) return true;
    o.depth = 0;
    o.owner = std::thread::id();
  }
  o.cv.notify_one();
  auto& list = t_owned.list;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == &o) {
      list.erase(it);
      break;
    }
  Mutexes().Close(&o);
  return true;
}

}  // namespace

// ---- NamedMutex ----

NamedMutex::NamedMutex(std::string_view name) : obj_(Mutexes().Open(name)) {}

NamedMutex::~NamedMutex() { Close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    obj_ = std::exchange(other.obj_, nullptr);
  }
  return *this;
}

WaitResult NamedMutex::Wait(long long timeoutMs) {
  if (obj_ == nullptr) return WaitResult::Failed;
  Object& o = *obj_;
  const auto self = std::this_thread::get_id();
  bool owned;
  {
    std::unique_lock lk(o.m);
    if (o.owner == self) {
      ++o.depth;
      return WaitResult::Signalled;
    }
    // Ownership keeps the object alive, even when every handle is closed:
    // a reference is taken for it (the caller's handle holds the object
    // meanwhile) and given back when the wait fails.
    Mutexes().AddRef(&o);
    owned = o.owner == std::thread::id() ||
            WaitFor(o.cv, lk, timeoutMs, [&] { return o.owner == std::thread::id(); });
    if (owned) {
      o.owner = self;
      o.depth = 1;
    }
  }
  if (!owned) {
    Mutexes().Close(&o);
    return WaitResult::TimedOut;
  }
  t_owned.list.push_back(&o);
  return WaitResult::Signalled;
}

bool NamedMutex::Release() noexcept {
  if (obj_ == nullptr) return false;
  return ReleaseOnce(*obj_, false);
}

void NamedMutex::Close() noexcept {
  if (obj_ != nullptr) Mutexes().Close(std::exchange(obj_, nullptr));
}

// ---- NamedEvent ----

NamedEvent::NamedEvent(std::string_view name) : obj_(Events().Open(name)) {}

NamedEvent::~NamedEvent() { Close(); }

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    Close();
    obj_ = std::exchange(other.obj_, nullptr);
  }
  return *this;
}

bool NamedEvent::Set() noexcept {
  if (obj_ == nullptr) return false;
  {
    std::lock_guard lk(obj_->m);
    obj_->signalled = true;
    ++obj_->sets;
  }
  obj_->cv.notify_all();
  return true;
}

bool NamedEvent::Reset() noexcept {
  if (obj_ == nullptr) return false;
  std::lock_guard lk(obj_->m);
  obj_->signalled = false;
  return true;
}

WaitResult NamedEvent::Wait(long long timeoutMs) {
  if (obj_ == nullptr) return WaitResult::Failed;
  Object& o = *obj_;
  std::unique_lock lk(o.m);
  // A waiter counts a set that happened while it waited even if another
  // thread reset the event before this one woke up.
  const std::uint64_t seen = o.sets;
  ++o.waiters;
  const bool set = WaitFor(o.cv, lk, timeoutMs, [&] { return o.signalled || o.sets != seen; });
  --o.waiters;
  return set ? WaitResult::Signalled : WaitResult::TimedOut;
}

void NamedEvent::Close() noexcept {
  if (obj_ != nullptr) Events().Close(std::exchange(obj_, nullptr));
}

bool NamedMutexExists(std::string_view name) { return Mutexes().Exists(name); }
bool NamedEventExists(std::string_view name) { return Events().Exists(name); }

std::size_t NamedEventWaiters(std::string_view name) {
  std::size_t n = 0;
  Events().With(name, [&](NamedEvent::Object& o) {
    std::lock_guard lk(o.m);
    n = o.waiters;
  });
  return n;
}

}  // namespace platform
