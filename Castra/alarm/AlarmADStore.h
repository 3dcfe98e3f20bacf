// The A/D buffer store: what the last A/D read of an alarm device brought
// for its four analogue channels, and the summaries computed from it.
//
// A device keeps each channel's samples in a ring of 1024 16-bit values with
// a next write pointer and a transfer pointer; the samples that count run
// from the transfer pointer up to the sample before the next write pointer,
// or the whole ring once the device's overflow flag says it has wrapped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace castra::alarm {

inline constexpr int kADSamples = 1024;
// One channel block on the wire: overflow byte, two 32-bit pointers, the
// samples.
inline constexpr std::size_t kADBlockBytes = 1 + 4 + 4 + 2 * kADSamples;  // 2057
inline constexpr int kADChannels = 4;

struct TADChannel {
  // From the device.
  std::uint8_t overflow = 0;
  std::uint32_t next_wr_ptr = 0;
  std::uint32_t trans_ptr = 0;
  std::array<std::uint16_t, kADSamples> ad_buff{};
  // Computed by CalcADBuffSummary.
  float mean = 0.0f;
  std::int32_t max = 0;
  std::int32_t min = 0;
  std::int32_t sample = 0;
  std::int32_t last = 0;
};

struct TADBufferStore {
  std::array<TADChannel, kADChannels> ch;
};

// Ring neighbours.
inline int PrevADBuffIDX(int i) { return i == 0 ? kADSamples - 1 : i - 1; }
inline int NextADBuffIDX(int i) { return i == kADSamples - 1 ? 0 : i + 1; }

// Reads one 2057-byte block into Channel (the device's four fields only).
// A pointer outside the ring (above 1023) raises EJobAbort and leaves
// Channel as it was: no summary could be computed from it.
void ParseADBlock(std::string_view Block, int ChannelNo, TADChannel& Channel);

// The summary fields of one channel from its device fields.
void CalcADBuffSummary(TADChannel& Channel);

// The mean as replies write it: rounded to the nearest integer, halves to
// the even one.
long MeanValueOf(const TADChannel& Channel);

// The Data text of a channel: the 1024 samples in index order, 20 to a line,
// each line but the last ending in ","; the text begins and ends with a
// line end, so that the value lines stand between the element's tags.
std::string DataText(const TADChannel& Channel);

}  // namespace castra::alarm
