/*
 * Decodes one channel block of a device, summarises the samples that count and renders the results
 * for replies. ParseADBlock has to run before CalcADBuffSummary, which uses the two pointers as
 * ring indexes without checking them again. Parsing leaves the summary fields alone, so they
 * describe the earlier samples until the summary is computed anew.
 */
#include "Castra/alarm/AlarmADStore.h"

#include <cmath>

#include "Castra/core/JobAbort.h"

namespace castra::alarm {

namespace {

// Each byte passes through unsigned char, or one of 80 hex and above would spread its sign over
// the higher bits. Bytes 00 00 01 02 give 258.
std::uint32_t BigEndian32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

void ParseADBlock(std::string_view Block, int ChannelNo, TADChannel& Channel) {
  if (Block.size() < kADBlockBytes) throw EJobAbort("Socket Read Error");
  const std::uint32_t next = BigEndian32(Block, 1);
  const std::uint32_t trans = BigEndian32(Block, 5);
  // Both pointers are tested before the first store into Channel, which is what keeps it unchanged
  // on a refusal.
  if (next >= kADSamples || trans >= kADSamples) {
    throw EJobAbort("A/D pointer out of range, CH" + std::to_string(ChannelNo) +
                         " NextWritePointer = " + std::to_string(next) +
                         ", TransferPointer = " + std::to_string(trans));
  }
  Channel.overflow = static_cast<std::uint8_t>(Block[0]);
  Channel.next_wr_ptr = next;
  Channel.trans_ptr = trans;
  // Sample i lies at bytes 9 + 2i and 10 + 2i, high byte first, so 03 FF is 3 * 256 + 255 = 1023.
  // The last one ends at byte 2056, the end of the size checked above.
  for (int i = 0; i < kADSamples; ++i) {
    const auto hi = static_cast<unsigned char>(Block[9 + 2 * i]);
    const auto lo = static_cast<unsigned char>(Block[10 + 2 * i]);
    Channel.ad_buff[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(hi * 256 + lo);
  }
}

void CalcADBuffSummary(TADChannel& c) {
  // All zero counts as a ring without samples. Without this case the loop below would start at 0,
  // stop only on coming back to 0 and take in all 1024 entries.
  if (c.overflow == 0 && c.next_wr_ptr == 0 && c.trans_ptr == 0) {
    c.mean = 0.0f;
    c.max = c.min = c.sample = c.last = 0;
    return;
  }
  const int next = static_cast<int>(c.next_wr_ptr);
  const int trans = static_cast<int>(c.trans_ptr);
  c.last = c.ad_buff[static_cast<std::size_t>(PrevADBuffIDX(next))];

  std::int32_t max = 0, min = 1023, count = 0;
  float sum = 0.0f;
  auto take = [&](int i) {
    const std::int32_t v = c.ad_buff[static_cast<std::size_t>(i)];
    sum = sum + static_cast<float>(v);
    if (v > max) max = v;
    if (v < min) min = v;
    ++count;
  };
  if (c.overflow != 0) {
    for (int i = 0; i < kADSamples; ++i) take(i);
  } else if (PrevADBuffIDX(next) == trans) {
    const std::int32_t v = c.ad_buff[static_cast<std::size_t>(trans)];
    c.sample = 1;
    c.mean = static_cast<float>(v);
    c.max = c.min = v;
    return;
  } else {
    int i = trans;
    // The test follows the step, so count is at least 1 for the division below. With trans 1022
    // and next 2 it takes 1022, 1023, 0 and 1, four samples.
    do {
      take(i);
      i = NextADBuffIDX(i);
    } while (i != next);
  }
  c.sample = count;
  c.mean = sum / static_cast<float>(count);
  c.max = max;
  c.min = min;
}

long MeanValueOf(const TADChannel& Channel) {
  // The default rounding mode rounds halves to the even integer.
  return std::lrint(static_cast<double>(Channel.mean));
}

std::string DataText(const TADChannel& Channel) {
  std::string text = "\n";
  // A 16-bit sample needs at most five digits and a comma; the 64 covers the 53 line ends.
  text.reserve(kADSamples * 6 + 64);
  for (int i = 0; i < kADSamples; ++i) {
    text += std::to_string(Channel.ad_buff[static_cast<std::size_t>(i)]);
    if (i + 1 < kADSamples) {
      text += ',';
      if ((i + 1) % 20 == 0) text += '\n';
    }
  }
  text += '\n';
  return text;
}

}  // namespace castra::alarm
