// The I/O sample block of the XBee ZB module (hex text), in unsolicited
// sample frames (0x92) and in the answers of IS and 1S:
//
//   byte 0     number of samples
//   bytes 1-2  digital mask: bits 0-7 DIO0-DIO7, bits 10-12 DIO10-DIO12
//   byte 3     analog mask: bits 0-3 AD0-AD3, bit 7 the supply voltage
//              (reported as channel 7)
//   then per sample: one big-endian word of digital levels when any
//   digital channel is on, then one word per analog channel in the order
//   0, 1, 2, 3, 7.
#pragma once

#include <string_view>

#include "Castra/radio/IOSampleDoc.h"

namespace castra::devices {

// Decodes a block. Raises "IOFrameData error" (odd length, or more than
// 510 digits), "IOFrameData length error, with DIO" / "... no DIO",
// "idx error" or a conversion error.
TIOSamples BuildZBIOSamples(std::string_view HexData);

}  // namespace castra::devices
