// A linked pseudo-terminal pair made by socat, as a serial line between the
// server and a simulated device: each end is a link (one in the server's
// port folder, one for the device). Stop pulls the line: both ends go.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/ChildProcess.h"

namespace castra_test {

class TSocatPair {
 public:
  TSocatPair(const std::string& LinkA, const std::string& LinkB) {
    if (!std::filesystem::exists("/usr/bin/socat")) throw std::runtime_error("socat is missing: run scripts/install-deps.sh");
    std::error_code ec;
    std::filesystem::remove(LinkA, ec);
    std::filesystem::remove(LinkB, ec);
    FSocat = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/socat", "pty,raw,echo=0,link=" + LinkA, "pty,raw,echo=0,link=" + LinkB});
    for (int i = 0; i < 500 && !(std::filesystem::exists(LinkA) && std::filesystem::exists(LinkB)); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(LinkA) || !std::filesystem::exists(LinkB)) throw std::runtime_error("socat made no pair");
  }
  void Stop() { FSocat->Stop(); }

 private:
  std::unique_ptr<TChildProcess> FSocat;
};

}  // namespace castra_test
