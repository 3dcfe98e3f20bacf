// castra-sign: the keys and signatures of the programs the server hands
// out to its clients.
//   castra-sign keygen KEY              makes KEY (private) and KEY.pub
//   castra-sign sign KEY FILE...        writes FILE.sig for each FILE
//   castra-sign verify KEY.pub FILE...  checks each FILE against FILE.sig
// Exit status 0 when everything was done (or every file checked out), 1
// when something failed, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "Clients/common/ToolSignature.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: castra-sign keygen KEY\n"
               "       castra-sign sign KEY FILE...\n"
               "       castra-sign verify PUBLIC-KEY FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace castra::client;
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string key = argv[2];
  try {
    if (command == "keygen" && argc == 3) {
      MakeToolKeys(key);
      std::printf("%s\n%s.pub\n", key.c_str(), key.c_str());
      return 0;
    }
    if (command == "sign" && argc > 3) {
      for (int i = 3; i < argc; ++i) SignToolFile(argv[i], key);
      return 0;
    }
    if (command == "verify" && argc > 3) {
      int status = 0;
      for (int i = 3; i < argc; ++i) {
        TSignatureCheck c = CheckInstalledTool(argv[i], key);
        std::printf("%s: %s\n", argv[i], c.Ok() ? "OK" : c.Reason.c_str());
        if (!c.Ok()) status = 1;
      }
      return status;
    }
  } catch (const EToolSignature& e) {
    std::fprintf(stderr, "castra-sign: %s\n", e.what());
    return 1;
  }
  return Usage();
}
