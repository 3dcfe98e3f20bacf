#include "Castra/core/CallAbort.h"

#include <memory>

#include "kovel/KOVELClient.h"

namespace castra {

int TCallAbort::Run(const std::string& Host, int Port, const std::function<int(kovel::TKOVELClient&)>& Op) {
  if (FAborted) return -1;
  auto client = std::make_unique<kovel::TKOVELClient>(Host, Port);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // An abort that came while the connection was being made.
    if (FAborted) return -1;
    FLive.insert(client.get());
  }
  int code = -1;
  try {
    code = Op(*client);
  } catch (...) {
    code = -1;
  }
  std::lock_guard<std::mutex> lock(FMutex);
  FLive.erase(client.get());
  return code;
}

void TCallAbort::Abort() {
  std::lock_guard<std::mutex> lock(FMutex);
  FAborted = true;
  for (kovel::TKOVELClient* c : FLive) c->Abort();
}

}  // namespace castra
