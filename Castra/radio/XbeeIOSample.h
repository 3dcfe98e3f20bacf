// The I/O sample block of the XBee 802.15.4 module (hex text):
//
//   byte 0   number of samples
//   byte 1   bit 0: digital channel 8; bits 1-6: analog channels 0-5
//   byte 2   digital channels 0-7
//   then per sample: one big-endian word of digital levels (bits 0-8) when
//   any digital channel is on, then one big-endian word per analog channel
//   in channel order.
#pragma once

#include <string_view>

#include "Castra/radio/IOSampleDoc.h"

namespace castra::devices {

// Decodes a block. Raises "IOFrameData error" (odd length, or more than
// 510 digits), "IOFrameData length error, with DIO" / "... no DIO" (a
// length its masks do not give), "idx error" or a conversion error.
TIOSamples BuildXBeeIOSamples(std::string_view HexData);

}  // namespace castra::devices
