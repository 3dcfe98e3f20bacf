// A radio module in API mode for the radio benchmarks, on the device end of
// a pseudo-terminal: it cuts what the server writes into frames and sends
// back what Answer makes of each frame's data (frame type on, without
// length and checksum). Small and fast, so that the module's side costs
// next to nothing.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "Castra/devices/ApiFrame.h"
#include "tools/PtyDevice.h"

namespace bench_radio {

// A whole frame around Data.
inline std::string Frame(const std::string& Data) {
  std::string f = {static_cast<char>(0x7E), static_cast<char>(Data.size() >> 8), static_cast<char>(Data.size() & 0xFF)};
  return f + Data + std::string(1, static_cast<char>(castra::devices::ApiChecksum(Data)));
}

class TApiResponder {
 public:
  using TAnswer = std::function<std::string(const std::string& FrameData)>;
  TApiResponder(castra_test::TPtyDevice& Dev, TAnswer Answer)
      : FDev(Dev), FAnswer(std::move(Answer)), FThread([this] { Run(); }) {}
  ~TApiResponder() {
    FStop = true;
    FThread.join();
  }

 private:
  void Run() {
    std::string buf;
    while (!FStop) {
      pollfd p{FDev.MasterFd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::read(FDev.MasterFd(), tmp, sizeof tmp);
      if (n <= 0) continue;
      buf.append(tmp, static_cast<size_t>(n));
      std::string out;
      while (buf.size() >= 3) {
        const size_t len = (static_cast<unsigned char>(buf[1]) << 8) | static_cast<unsigned char>(buf[2]);
        if (buf.size() < len + 4) break;
        out += FAnswer(buf.substr(3, len));
        buf.erase(0, len + 4);
      }
      if (!out.empty()) FDev.Send(out);
    }
  }

  castra_test::TPtyDevice& FDev;
  TAnswer FAnswer;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace bench_radio
