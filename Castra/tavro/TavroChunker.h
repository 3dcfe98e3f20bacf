// TTavroChunker: the board's chunks, made again from a byte stream.
//
// The board writes each answer and each event line in one piece, ended by
// CR LF NUL; a Linux read does not keep those pieces apart (a read may end
// inside one or hold several). A chunk here ends:
// - after a CR LF NUL (the three bytes belong to the chunk),
// - when the line has been idle for the gap (Flush, called by the owner's
//   timer), or
// - when it reaches the cap (1024 bytes), so a board that never ends a
//   line cannot make the buffer grow.
// Used by one thread at a time (its owner locks); holds no lock itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace castra::devices {

class TTavroChunker {
 public:
  using TEmit = std::function<void(std::string Chunk)>;

  static constexpr std::size_t kMaxChunk = 1024;

  explicit TTavroChunker(std::size_t MaxChunk = kMaxChunk) : FMax(MaxChunk > 0 ? MaxChunk : 1) {}

  // Takes the bytes of one read; Emit gets every chunk they complete.
  void Feed(std::string_view Data, const TEmit& Emit);
  // Emits what is held as one chunk (the idle gap has passed).
  void Flush(const TEmit& Emit);
  void Reset() { FBuffer.clear(); }
  std::size_t Held() const { return FBuffer.size(); }

 private:
  std::size_t FMax;
  std::string FBuffer;
};

}  // namespace castra::devices
