// The strict WAVE reader: the built-in alarm sounds, and images that are
// cut short, not PCM, or whose sizes do not add up.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sound/WavImage.h"

namespace {

// The low n bytes of v, least significant first, as RIFF stores numbers: Le(1000, 4) gives E8 03
// 00 00.
std::string Le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The defaults describe a format the reader accepts, so a test that changes one field knows what
// caused the refusal.
struct TFormat {
  int format = 1, channels = 1, rate = 22050, bits = 16;
  int align = -1, byteRate = -1;  // -1: consistent
};

std::string Fmt(const TFormat& f) {
  // For the defaults align is 1 * 16 / 8 = 2 and the byte rate 2 * 22050 = 44100. The byte rate
  // follows an overridden align, so the two still agree with each other.
  const int align = f.align >= 0 ? f.align : f.channels * f.bits / 8;
  const int byteRate = f.byteRate >= 0 ? f.byteRate : align * f.rate;
  return "fmt " + Le(16, 4) + Le(f.format, 2) + Le(f.channels, 2) + Le(f.rate, 4) +
         Le(byteRate, 4) + Le(align, 2) + Le(f.bits, 2);
}

std::string Chunk(const std::string& Id, const std::string& Body) {
  // The size leaves out the pad byte that keeps chunks on even offsets: "abc" is stored as size 3
  // followed by four bytes.
  std::string c = Id + Le(static_cast<std::uint32_t>(Body.size()), 4) + Body;
  if (Body.size() % 2) c += '\0';
  return c;
}

std::string Riff(const std::string& Chunks) {
  // The RIFF size counts the four bytes of "WAVE" but not the eight before them.
  return "RIFF" + Le(static_cast<std::uint32_t>(4 + Chunks.size()), 4) + "WAVE" + Chunks;
}

TEST(WavImage, ReadsPcmAndSkipsOtherChunks) {
  std::string error;
  // The odd LIST body makes the reader step over a pad byte to reach the data chunk.
  auto w = platform::ParseWav(Riff(Fmt({}) + Chunk("LIST", "abc") + Chunk("data", "\1\2\3\4\5")), error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->Channels, 1);
  EXPECT_EQ(w->SampleRate, 22050);
  EXPECT_EQ(w->BitsPerSample, 16);
  EXPECT_EQ(w->Samples, std::string("\1\2\3\4", 4));  // whole frames only
}

TEST(WavImage, RefusesWhatItCannotPlay) {
  const std::string data = Chunk("data", std::string(8, '\0'));
  TFormat adpcm;
  adpcm.format = 2;
  TFormat three;
  three.channels = 3;
  TFormat bits24;
  bits24.bits = 24;
  TFormat slow;
  slow.rate = 4000;
  TFormat badAlign;
  badAlign.align = 4;
  TFormat badRate;
  badRate.byteRate = 1;
  // Each image breaks one rule. The cut one is 52 bytes when whole and announces 44 after its
  // header, but ends at 30; the next has a chunk that claims 1000 bytes and holds two.
  const struct {
    const char* what;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"not RIFF", "RIFX" + Riff(Fmt({}) + data).substr(4)},
      {"RIFF size past the end", Riff(Fmt({}) + data).substr(0, 30)},
      {"chunk past the end", Riff(Fmt({}) + "data" + Le(1000, 4) + "xx")},
      {"not PCM", Riff(Fmt(adpcm) + data)},
      {"three channels", Riff(Fmt(three) + data)},
      {"24 bits", Riff(Fmt(bits24) + data)},
      {"4000 Hz", Riff(Fmt(slow) + data)},
      {"block align", Riff(Fmt(badAlign) + data)},
      {"byte rate", Riff(Fmt(badRate) + data)},
      {"data before fmt", Riff(data + Fmt({}))},
      {"no data", Riff(Fmt({}))},
      {"no samples", Riff(Fmt({}) + Chunk("data", ""))},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so a message left by an earlier one cannot pass for this
    // one's.
    std::string error;
    EXPECT_FALSE(platform::ParseWav(c.image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
