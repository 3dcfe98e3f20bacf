/*
 * Reads the four header bytes of a sample block, turns both masks into ascending channel lists and
 * leaves the sample words to ReadIOSamples.
 */
#include "Castra/radio/ZigBeeIOSample.h"

#include <stdexcept>

namespace castra::devices {

TIOSamples BuildZBIOSamples(std::string_view Hex) {
  if (Hex.size() % 2 != 0 || Hex.size() > 510) throw std::runtime_error("IOFrameData error");
  const unsigned count = GetHexValueByte(Hex, 0);
  const unsigned digitalMask = GetHexValueWord(Hex, 1);
  const unsigned analogMask = GetHexValueByte(Hex, 3);
  std::vector<int> digital, analog;
  for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12}) {
    // A mask of 0x0401 gives channels 0 and 10.
    if (digitalMask & (1u << c)) digital.push_back(c);
  }
  for (int c : {0, 1, 2, 3, 7}) {
    if (analogMask & (1u << c)) analog.push_back(c);
  }
  // 0x1CFF has bits 0-7 and 10-12 set, the channels tested above.
  return ReadIOSamples(Hex, count, 4, digital, analog, 0x1CFF);
}

}  // namespace castra::devices
