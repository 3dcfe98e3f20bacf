/*
 * Turns the two mask bytes of a sample block into lists of enabled channels and leaves the words
 * behind them to ReadIOSamples.
 */
#include "Castra/radio/XbeeIOSample.h"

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
    // Analog channel c sits at bit c + 1, as bit 0 is digital channel 8: 0x06 enables analog 0 and
    // 1.
    if (high & (2u << c)) analog.push_back(c);
  }
  return ReadIOSamples(Hex, count, 3, digital, analog, 0x1FF);
}

}  // namespace castra::devices
