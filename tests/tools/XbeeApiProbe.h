// The public xbee-api package (tests/tools/xbee-api) as an outside witness
// of XBee API frames: probe.js on one end of a pseudo-terminal pair, every
// frame that arrives parsed by the package and printed as a JSON line,
// frames built by the package on command. The package is installed into
// the build folder with npm once.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CastraServer.h"
#include "tools/ChildProcess.h"
#include "tools/SocatPair.h"

namespace castra_test {

inline std::string XbeeApiModulesDir() {
  const char* build = std::getenv("CASTRA_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/xbee-api";
}

// The package on the end of a pair whose other end is linked as Link (or,
// with OwnPair false, on the device Link itself).
class TXBeeApiProbe {
 public:
  explicit TXBeeApiProbe(const std::string& Link, bool OwnPair = true)
      : FEnd(OwnPair ? FDir.Path() + "/probe" : Link) {
    const std::string install = "sh " CASTRA_TOOLS_DIR "/xbee-api/install.sh " + XbeeApiModulesDir();
    if (std::system(install.c_str()) != 0) throw std::runtime_error("could not install xbee-api with npm");
    if (OwnPair) FLine = std::make_unique<TSocatPair>(Link, FEnd);
    FNode = std::make_unique<TChildProcess>(std::vector<std::string>{
        "/usr/bin/node", CASTRA_TOOLS_DIR "/xbee-api/probe.js", XbeeApiModulesDir() + "/node_modules", FEnd});
    if (FNode->WaitLine("ready") != "ready") throw std::runtime_error("the xbee-api probe did not start");
  }
  ~TXBeeApiProbe() {
    try {
      FNode->WriteLine("quit");
    } catch (...) {
    }
    FNode.reset();
    FLine.reset();
  }
  // The next line that begins with Prefix ("" on time-out).
  std::string Next(const std::string& Prefix, std::chrono::milliseconds T = std::chrono::seconds(5)) {
    return FNode->WaitLine(Prefix, T);
  }
  std::string Cmd(const std::string& Line, const std::string& Answer) {
    FNode->WriteLine(Line);
    return Next(Answer);
  }

 private:
  TempDir FDir;
  std::string FEnd;
  std::unique_ptr<TSocatPair> FLine;
  std::unique_ptr<TChildProcess> FNode;
};

}  // namespace castra_test
