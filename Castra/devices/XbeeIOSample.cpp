/*
 * Decodes the hex text of an I/O sample block into one record per sample, taking the enabled lines
 * from the header's channel bits.
 */
#include "Castra/devices/XbeeIOSample.h"

#include <stdexcept>

namespace castra::devices {

TIOSamples BuildXBeeIOSamples(std::string_view Hex) {
  if (Hex.size() % 2 != 0 || Hex.size() > 510) throw std::runtime_error("IOFrameData error");
  const unsigned count = GetHexValueByte(Hex, 0);
  const unsigned high = GetHexValueByte(Hex, 1);
  const unsigned low = GetHexValueByte(Hex, 2);
  std::vector<int> digital, analog;
  for (int c = 0; c < 8; c++) {
    if (low & (1u << c)) digital.push_back(c);
  }
  if (high & 0x01) digital.push_back(8);
  for (int c = 0; c < 6; c++) {
    if (high & (2u << c)) analog.push_back(c);
  }
  const std::size_t words = analog.size() + (digital.empty() ? 0 : 1);
  if ((count * 2 * words + 3) * 2 != Hex.size()) {
    throw std::runtime_error(digital.empty() ? "IOFrameData length error, no DIO"
                                             : "IOFrameData length error, with DIO");
  }
  TIOSamples samples(count);
  std::size_t at = 3;
  for (TIOSample& s : samples) {
    if (!digital.empty()) {
      const unsigned levels = GetHexValueWord(Hex, at) & 0x1FF;
      at += 2;
      for (int c : digital) s.DIO.emplace_back(c, (levels >> c) & 1);
    }
    for (int c : analog) {
      s.ADC.emplace_back(c, static_cast<int>(GetHexValueWord(Hex, at)));
      at += 2;
    }
  }
  return samples;
}

}  // namespace castra::devices
