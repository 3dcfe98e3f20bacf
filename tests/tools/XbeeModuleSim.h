// The simulated XBee module of the tests (xbee-module-sim.py) on a linked
// pseudo-terminal pair made by socat: the server's end linked into a port
// folder under a port name, the simulator on the other end. Commands go
// to the simulator one line at a time (see the script for the list).
// Needs CASTRA_TOOLS_DIR, the folder of the script.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CastraServer.h"
#include "tools/ChildProcess.h"
#include "tools/SocatPair.h"

namespace castra_test {

class TXBeeModuleSim {
 public:
  // ZigBee: the XBee ZB coordinator and its network (the script's --zigbee).
  TXBeeModuleSim(const std::string& PortFolder, const std::string& PortName = "COM1", bool ZigBee = false)
      : FServerEnd(PortFolder + "/" + PortName), FSimEnd(FSims.Path() + "/" + PortName) {
    FLine = std::make_unique<TSocatPair>(FServerEnd, FSimEnd);
    std::vector<std::string> argv{"/usr/bin/python3", CASTRA_TOOLS_DIR "/xbee-module-sim.py", "--device", FSimEnd};
    if (ZigBee) argv.push_back("--zigbee");
    FSim = std::make_unique<TChildProcess>(argv);
    if (FSim->WaitLine("ready") != "ready") throw std::runtime_error("the XBee simulator did not start");
  }
  ~TXBeeModuleSim() {
    try {
      FSim->WriteLine("quit");
    } catch (...) {
    }
    FSim.reset();
    FLine.reset();
  }
  TXBeeModuleSim(const TXBeeModuleSim&) = delete;
  TXBeeModuleSim& operator=(const TXBeeModuleSim&) = delete;

  // One command; its answer line ("ok", "error ...", "frames ...").
  std::string Cmd(const std::string& Line) {
    FSim->WriteLine(Line);
    std::string reply;
    if (!FSim->ReadLine(reply, std::chrono::seconds(10))) return "";
    return reply;
  }
  // The frames the simulator received since the last call (hex, whole).
  std::vector<std::string> Frames() {
    std::istringstream in(Cmd("frames"));
    std::vector<std::string> out;
    std::string word;
    in >> word;  // "frames"
    while (in >> word) out.push_back(word);
    return out;
  }
  // Waits until Count frames came (all of them returned).
  std::vector<std::string> WaitFrames(size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
    std::vector<std::string> got;
    auto until = std::chrono::steady_clock::now() + Timeout;
    while (got.size() < Count && std::chrono::steady_clock::now() < until) {
      for (auto& f : Frames()) got.push_back(f);
      if (got.size() < Count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }
  const std::string& SimEnd() const { return FSimEnd; }

 private:
  TempDir FSims;
  std::string FServerEnd, FSimEnd;
  std::unique_ptr<TSocatPair> FLine;
  std::unique_ptr<TChildProcess> FSim;
};

}  // namespace castra_test
