// A strict reader of PCM WAVE images held in memory: the RIFF header, one
// "fmt " chunk of plain PCM (1 or 2 channels, 8 or 16 bits, 8000 to 48000
// samples a second, consistent block sizes) and one "data" chunk, every
// chunk inside the image; other chunks are skipped. Anything else is
// refused with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct TWavImage {
  int Channels = 0;
  int SampleRate = 0;
  int BitsPerSample = 0;
  std::string Samples;  // the data chunk's bytes, whole frames only
};

std::optional<TWavImage> ParseWav(std::string_view Bytes, std::string& Error);

}  // namespace platform
