// While a RefusedWorkers lives, the request runner cannot make a work's
// thread: its way of making one raises as Raise does, by default as a
// machine out of threads would (std::system_error, EAGAIN). The runner's
// own way is back when it ends, however the test goes on.
#pragma once

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "Clients/common/ui/RequestRunner.h"

namespace castra_test {

class RefusedWorkers {
 public:
  explicit RefusedWorkers(std::function<void()> Raise = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }) {
    castra::ui::TRequestRunner::SetWorkerStart([Raise = std::move(Raise)](std::function<void()>) -> std::thread {
      Raise();
      return {};
    });
  }
  ~RefusedWorkers() { castra::ui::TRequestRunner::SetWorkerStart({}); }
  RefusedWorkers(const RefusedWorkers&) = delete;
  RefusedWorkers& operator=(const RefusedWorkers&) = delete;
};

}  // namespace castra_test
