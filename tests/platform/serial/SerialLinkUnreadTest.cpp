// What a port has received and its receive thread has not read yet: the
// board's chunk timer asks it before it takes a quiet moment for the end
// of a chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/serial/SerialLink.h"
#include "support/CastraServer.h"
#include "tools/PtyDevice.h"

using namespace std::chrono_literals;

TEST(SerialLinkUnread, BytesTheReceiveThreadHasNotReadAreCounted) {
  castra_test::TempDir dir;
  castra_test::TPtyDevice dev(dir.Path() + "/COM1");
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  platform::serial::SerialLink::Callbacks cb;
  // The receive thread is held up in its first delivery.
  cb.OnData = [&](const unsigned char*, std::size_t) {
    std::unique_lock<std::mutex> lk(m);
    inside = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  platform::serial::SerialLink link("COM1", dir.Path(), {}, cb);
  link.Start();
  EXPECT_EQ(link.Unread(), 0u);
  dev.Send("first");
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return inside; }));
  }
  dev.Send("12345");
  bool counted = false;
  for (int i = 0; i < 500 && !counted; i++) {
    counted = link.Unread() == 5;
    if (!counted) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(counted) << link.Unread();
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  link.Stop();
  EXPECT_EQ(link.Unread(), 0u);
}
