// I/O sample documents: the levels of a radio module's digital lines and
// the values of its analog lines, one entry per sample, as the module
// reports them in an I/O sample block (hex text). The decoders of the
// module kinds (XBee 802.15.4: XbeeIOSample; XBee ZB: ZigBeeIOSample) fill the
// same structure, and one writer turns it into the document:
//
//   Document/IOSamples/Item (one per sample)
//     DIO/Item {Channel, Value "0"/"1"}   ADC/Item {Channel, Value decimal}
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/core/ReplyWriter.h"
#include "Castra/devices/DeviceEventScript.h"

namespace castra::devices {

struct TIOSample {
  std::vector<std::pair<int, int>> DIO;  // channel, 0 or 1
  std::vector<std::pair<int, int>> ADC;  // channel, value
};
using TIOSamples = std::vector<TIOSample>;

// Byte idx (from 0) of a hex text, and the big-endian word that starts
// there. Both raise "idx error" when the text ends before the value, and a
// conversion error for digits that are not hexadecimal.
unsigned GetHexValueByte(std::string_view HexStr, std::size_t Idx);
unsigned GetHexValueWord(std::string_view HexStr, std::size_t Idx);

// The samples of a block (hex text) after its header of HeaderBytes bytes,
// Count of them: per sample one big-endian word of digital levels when
// Digital is not empty (channel c is bit c of the word AND LevelMask), then
// one word per analog channel. A length the channels do not give raises
// "IOFrameData length error, with DIO" / "IOFrameData length error, no DIO".
TIOSamples ReadIOSamples(std::string_view HexStr, unsigned Count, std::size_t HeaderBytes,
                         const std::vector<int>& Digital, const std::vector<int>& Analog, unsigned LevelMask);

// Writes IOSamples under Document (the payload block of a reply).
void WriteIOSampleDoc(const TIOSamples& Samples, TXmlElement Document);

// The event script parameters of samples: SAMPLE_COUNT, "SAMPLE_<s>_DIO_<c>"
// and "SAMPLE_<s>_ADC_<c>" per sample, then SAMPLE_DIO and SAMPLE_ADC, the
// channels of the first sample joined by ",".
void AddIOSampleParams(const TIOSamples& Samples, TScriptParams& Params);

}  // namespace castra::devices
