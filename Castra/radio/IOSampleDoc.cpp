/*
 * Decodes the hex text of an I/O sample block into per-sample channel values and turns those into
 * a reply document or script parameters. ReadIOSamples checks the whole length first, then walks
 * the block with a byte offset, reading each value through GetHexValueWord. The two writers only
 * read the resulting structure. No state is kept between calls.
 */
#include "Castra/radio/IOSampleDoc.h"

#include <stdexcept>

#include "Castra/devices/DeviceText.h"

namespace castra::devices {

unsigned GetHexValueByte(std::string_view HexStr, std::size_t Idx) {
  // A byte takes two digits, so byte 1 needs a text of at least 4 characters.
  if (HexStr.size() < 2 * Idx + 2) throw std::runtime_error("idx error");
  return static_cast<unsigned char>(HexToBytes(HexStr.substr(2 * Idx, 2))[0]);
}

unsigned GetHexValueWord(std::string_view HexStr, std::size_t Idx) {
  if (HexStr.size() < 2 * Idx + 4) throw std::runtime_error("idx error");
  // For example, Idx 1 of "00012C" takes "012C" and gives (0x01 << 8) | 0x2C = 300. The casts to
  // unsigned char keep a byte of 0x80 or more from being sign-extended.
  const std::string b = HexToBytes(HexStr.substr(2 * Idx, 4));
  return (static_cast<unsigned>(static_cast<unsigned char>(b[0])) << 8) | static_cast<unsigned char>(b[1]);
}

TIOSamples ReadIOSamples(std::string_view Hex, unsigned Count, std::size_t HeaderBytes,
                         const std::vector<int>& Digital, const std::vector<int>& Analog, unsigned LevelMask) {
  // All digital channels share one word, so they add 1 however many there are. With 2 samples, 3
  // digital and 2 analog channels and a 5-byte header, words is 3 and the text must hold (2 * 2 *
  // 3 + 5) * 2 = 34 characters; surplus bytes are refused like missing ones.
  const std::size_t words = Analog.size() + (Digital.empty() ? 0 : 1);
  if ((Count * 2 * words + HeaderBytes) * 2 != Hex.size()) {
    throw std::runtime_error(Digital.empty() ? "IOFrameData length error, no DIO"
                                             : "IOFrameData length error, with DIO");
  }
  TIOSamples samples(Count);
  std::size_t at = HeaderBytes;
  for (TIOSample& s : samples) {
    if (!Digital.empty()) {
      // A level word of 0x0005 gives 1 for channels 0 and 2 and 0 for channel 1; a channel whose
      // bit the mask clears reads 0.
      const unsigned levels = GetHexValueWord(Hex, at) & LevelMask;
      at += 2;
      for (int c : Digital) s.DIO.emplace_back(c, (levels >> c) & 1);
    }
    for (int c : Analog) {
      s.ADC.emplace_back(c, static_cast<int>(GetHexValueWord(Hex, at)));
      at += 2;
    }
  }
  return samples;
}

void WriteIOSampleDoc(const TIOSamples& Samples, TXmlElement Document) {
  TXmlElement list = Document.Add("IOSamples");
  for (const TIOSample& s : Samples) {
    TXmlElement item = list.Add("Item");
    TXmlElement dio = item.Add("DIO");
    for (const auto& [channel, value] : s.DIO) {
      TXmlElement e = dio.Add("Item");
      e.Add("Channel", channel);
      e.Add("Value", value);
    }
    TXmlElement adc = item.Add("ADC");
    for (const auto& [channel, value] : s.ADC) {
      TXmlElement e = adc.Add("Item");
      e.Add("Channel", channel);
      e.Add("Value", value);
    }
  }
}

void AddIOSampleParams(const TIOSamples& Samples, TScriptParams& Params) {
  Params.emplace_back("SAMPLE_COUNT", std::to_string(Samples.size()));
  for (std::size_t s = 0; s < Samples.size(); s++) {
    const std::string prefix = "SAMPLE_" + std::to_string(s + 1);
    for (const auto& [c, v] : Samples[s].DIO) Params.emplace_back(prefix + "_DIO_" + std::to_string(c), std::to_string(v));
    for (const auto& [c, v] : Samples[s].ADC) Params.emplace_back(prefix + "_ADC_" + std::to_string(c), std::to_string(v));
  }
  auto channels = [&](bool Digital) {
    std::string list;
    // Guards Samples[0] below; without samples both channel lists are still added, as empty texts.
    if (Samples.empty()) return list;
    for (const auto& [c, v] : Digital ? Samples[0].DIO : Samples[0].ADC) {
      if (!list.empty()) list += ",";
      list += std::to_string(c);
    }
    return list;
  };
  Params.emplace_back("SAMPLE_DIO", channels(true));
  Params.emplace_back("SAMPLE_ADC", channels(false));
}

}  // namespace castra::devices
