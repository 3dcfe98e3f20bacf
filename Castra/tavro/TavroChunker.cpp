#include "Castra/tavro/TavroChunker.h"

#include <utility>

namespace castra::devices {

namespace {

constexpr std::string_view kEnd("\r\n\0", 3);

}  // namespace

void TTavroChunker::Feed(std::string_view Data, const TEmit& Emit) {
  while (!Data.empty()) {
    // Room left before the cap; the rest of Data waits for the next turn.
    const std::size_t take = std::min(Data.size(), FMax - FBuffer.size());
    // An end may begin in bytes held from before.
    const std::size_t from = FBuffer.size() >= 2 ? FBuffer.size() - 2 : 0;
    FBuffer.append(Data.substr(0, take));
    Data.remove_prefix(take);
    std::size_t at = from;
    for (;;) {
      const std::size_t end = FBuffer.find(kEnd, at);
      if (end == std::string::npos) break;
      const std::size_t cut = end + kEnd.size();
      Emit(FBuffer.substr(0, cut));
      FBuffer.erase(0, cut);
      at = 0;
    }
    if (FBuffer.size() >= FMax) Flush(Emit);
  }
}

void TTavroChunker::Flush(const TEmit& Emit) {
  if (FBuffer.empty()) return;
  std::string chunk = std::move(FBuffer);
  FBuffer.clear();
  Emit(std::move(chunk));
}

}  // namespace castra::devices
