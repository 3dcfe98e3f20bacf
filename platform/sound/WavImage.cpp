/*
 * Walks the chunks of a RIFF image once, front to back, and copies out the samples. ParseWav
 * checks each chunk's length against the RIFF end before it reads the body through U16 and U32.
 * The format has to come first, because its frame size trims the samples. A refusal sets Error;
 * success leaves it untouched.
 */
#include "platform/sound/WavImage.h"

namespace platform {

namespace {

// Little-endian: 44 AC 00 00 reads as 44100. The caller makes sure that four bytes exist from At
// on.
std::uint32_t U32(std::string_view B, std::size_t At) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(B[At])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(B[At + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(B[At + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(B[At + 3])) << 24;
}

std::uint16_t U16(std::string_view B, std::size_t At) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(B[At]) |
                                    static_cast<unsigned char>(B[At + 1]) << 8);
}

}  // namespace

std::optional<TWavImage> ParseWav(std::string_view B, std::string& Error) {
  if (B.size() < 12 || B.substr(0, 4) != "RIFF" || B.substr(8, 4) != "WAVE") {
    Error = "not a RIFF WAVE image";
    return std::nullopt;
  }
  // The size counts from byte 8 on; with at least 12 bytes present the subtraction cannot wrap.
  if (U32(B, 4) > B.size() - 8) {
    Error = "the RIFF size runs past the image";
    return std::nullopt;
  }
  const std::size_t end = 8 + U32(B, 4);
  TWavImage w;
  bool haveFormat = false, haveData = false;
  std::size_t at = 12;
  while (at + 8 <= end) {
    const std::string_view id = B.substr(at, 4);
    const std::uint32_t size = U32(B, at + 4);
    // Compared with the room left, which the loop condition keeps from going below zero.
    if (size > end - at - 8) {
      Error = "chunk \"" + std::string(id) + "\" runs past the image";
      return std::nullopt;
    }
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (haveFormat || size < 16) {
        Error = "bad fmt chunk";
        return std::nullopt;
      }
      const int format = U16(B, body);
      w.Channels = U16(B, body + 2);
      w.SampleRate = static_cast<int>(U32(B, body + 4));
      const std::uint32_t byteRate = U32(B, body + 8);
      const int blockAlign = U16(B, body + 12);
      w.BitsPerSample = U16(B, body + 14);
      if (format != 1) {
        Error = "not plain PCM";
        return std::nullopt;
      }
      if (w.Channels < 1 || w.Channels > 2 || (w.BitsPerSample != 8 && w.BitsPerSample != 16) ||
          w.SampleRate < 8000 || w.SampleRate > 48000) {
        Error = "unsupported sample format";
        return std::nullopt;
      }
      // For 16-bit stereo at 44100 Hz the block must be 4 bytes and the byte rate 176400.
      if (blockAlign != w.Channels * w.BitsPerSample / 8 ||
          byteRate != static_cast<std::uint32_t>(blockAlign) * static_cast<std::uint32_t>(w.SampleRate)) {
        Error = "inconsistent block sizes";
        return std::nullopt;
      }
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat || haveData) {
        Error = "data chunk before the fmt chunk, or twice";
        return std::nullopt;
      }
      const std::size_t frame = static_cast<std::size_t>(w.Channels * w.BitsPerSample / 8);
      // Drops a partial last frame: 1003 bytes in frames of 4 keep 1000. Less than one frame
      // leaves nothing and is refused.
      w.Samples.assign(B.substr(body, size - size % frame));
      if (w.Samples.empty()) {
        Error = "no samples";
        return std::nullopt;
      }
      haveData = true;
    }
    // A body of 5 bytes at 20 puts the next chunk at 26. A missing last pad byte only ends the
    // loop.
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  if (!haveData) {
    Error = haveFormat ? "no data chunk" : "no fmt chunk";
    return std::nullopt;
  }
  return w;
}

}  // namespace platform
