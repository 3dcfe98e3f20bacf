// The serial framers and the hex and text forms of device data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Castra/devices/DeviceText.h"
#include "Castra/serial/SerialFramers.h"
#include "kovel/KovelTools.h"
#include "support/TestSupport.h"

using namespace castra::devices;

namespace {

using Chunks = std::vector<std::string>;
using Frames = std::vector<std::string>;

struct FramerRun {
  Frames Out;
  std::vector<std::string> Log;
};

FramerRun FeedLines(const Chunks& In, TLineFramer& F) {
  FramerRun r;
  for (const auto& c : In) {
    F.Feed(c, [&](std::string_view l) { r.Out.emplace_back(l); },
           [&](const std::string& t) { r.Log.push_back(t); });
  }
  return r;
}

FramerRun FeedLines(const Chunks& In) {
  TLineFramer f("OnRx_STRING");
  return FeedLines(In, f);
}

FramerRun FeedFirmata(const Chunks& In) {
  TFirmataFramer f;
  FramerRun r;
  for (const auto& c : In) {
    f.Feed(HexToBytes(c), [&](std::string_view m) { r.Out.push_back(HexForm(m)); },
           [&](const std::string& t) { r.Log.push_back(t); });
  }
  return r;
}

TEST(LineFramer, CutsLinesAtCrLfOrNul) {
  struct Case {
    const char* Name;
    Chunks In;
    Frames Out;
  } cases[] = {
      {"pieces", {"ab", "c\r\nd", "e\r\n"}, {"abc", "de"}},
      {"CR CR", {"x\r\r"}, {"x", ""}},
      {"LF LF after LF", {"x\n\n\n"}, {"x", "", ""}},
      {"NUL", {std::string("a\0b\0", 4)}, {"a", "b"}},
      {"blank line in CR LF text", {"a\r\n\r\nb\r\n"}, {"a", "", "b"}},
      {"CR LF split between chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"LF CR", {"a\n\rb\n"}, {"a", "", "b"}},
      {"no end yet", {"abc"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FramerRun r = FeedLines(c.In);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(r.Log.empty());
  }
}

TEST(LineFramer, AnOverLongLineIsDroppedUpToItsEnd) {
  TLineFramer f("OnRx_STRING");
  // A line of exactly the limit passes.
  FramerRun r = FeedLines({std::string(1025, 'a') + "\r\n"}, f);
  ASSERT_EQ(r.Out.size(), 1u);
  EXPECT_EQ(r.Out[0].size(), 1025u);
  // One byte more, arriving in pieces: one log line, nothing passed on,
  // and the CR LF that ends it gives no empty line.
  r = FeedLines({std::string(600, 'b'), std::string(426, 'b'), std::string(5000, 'c'), "\r", "\nnext\r\n"}, f);
  EXPECT_EQ(r.Out, (Frames{"next"}));
  ASSERT_EQ(r.Log.size(), 1u);
  EXPECT_EQ(r.Log[0], "OnRx_STRING:*ERROR* line longer than 1025 bytes, dropped up to its end");
  EXPECT_EQ(f.Held(), 0u);
}

TEST(LineFramer, AResetForgetsAHalfLineAndTheLastDelimiter) {
  TLineFramer f("OnRx_TWE");
  FeedLines({"half", "x\r"}, f);
  FeedLines({"stale"}, f);
  f.Reset();
  // After a reset an LF is no longer the end of a CR LF pair.
  EXPECT_EQ(FeedLines({"\nfresh\n"}, f).Out, (Frames{"", "fresh"}));
}

TEST(FirmataFramer, CutsMessagesByTheirStatusByte) {
  const std::string sysex256 = "F0" + std::string(512, '1') + "F7";
  struct Case {
    const char* Name;
    Chunks In;
    Frames Out;
  } cases[] = {
      {"digital in two chunks", {"9001", "00"}, {"900100"}},
      {"SysEx in two chunks", {"F0714100", "4200F7"}, {"F07141004200F7"}},
      {"version", {"F90205"}, {"F90205"}},
      {"report and reset", {"C001FFD101"}, {"C001", "FF", "D101"}},
      {"analog and pin mode", {"E07F01F40301"}, {"E07F01", "F40301"}},
      {"SysEx of 256 data bytes", {sysex256.substr(0, 300), sysex256.substr(300)}, {sysex256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FramerRun r = FeedFirmata(c.In);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(r.Log.empty());
  }
}

TEST(FirmataFramer, ResumesAtTheNextStatusByteAfterStrayBytes) {
  // The stray bytes are logged once, and the message behind them is kept.
  FramerRun r = FeedFirmata({"41420102900100", "03", "04F90205"});
  EXPECT_EQ(r.Out, (Frames{"900100", "F90205"}));
  ASSERT_EQ(r.Log.size(), 2u);
  EXPECT_EQ(r.Log[0], "OnRx_FIRMATA:*ERROR* frame data corrupted, initializing frame buffers..");
}

TEST(FirmataFramer, ASysExOverTheLimitIsDropped) {
  const std::string tooLong = "F0" + std::string(514, '2') + "F7";  // 257 data bytes
  FramerRun r = FeedFirmata({tooLong.substr(0, 200), tooLong.substr(200), "F90205"});
  EXPECT_EQ(r.Out, (Frames{"F90205"}));
  ASSERT_EQ(r.Log.size(), 1u);
  EXPECT_EQ(r.Log[0], "OnRx_FIRMATA:*ERROR* too many sysex frame data, initializing frame buffers..");
}

TEST(DeviceText, HexFormsAndTheirErrors) {
  EXPECT_EQ(HexForm(std::string("\xF0\x71\x01\xF7", 4)), "F07101F7");
  EXPECT_EQ(HexToBytes("0d0A"), "\r\n");
  EXPECT_EQ(HexToBytes("41424"), "AB");  // a trailing odd digit is ignored
  EXPECT_EQ(castra_test::ErrorOf([] { HexToBytes("41ZZ"); }), "'$ZZ' is not a valid integer value");
  unsigned char buf[4] = {};
  EXPECT_EQ(SerialHexToBuff(buf, 3, 1, "AABBCC"), 4u);
  EXPECT_EQ(buf[3], 0xCC);
  // A text that would not fit writes nothing.
  EXPECT_EQ(castra_test::ErrorOf([&] { SerialHexToBuff(buf, 3, 2, "112233"); }), "hex data too long");
  EXPECT_EQ(buf[2], 0xBB);
}

TEST(DeviceText, LinesAreValidUtf8UpToTheirFirstNul) {
  EXPECT_EQ(LineText("plain"), "plain");
  EXPECT_EQ(LineText("\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(LineText(std::string("ab\0cd", 5)), "ab");
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_EQ(LineText("a\xFF" "b"), "a" + bad + "b");
  EXPECT_EQ(LineText("a\xE6\x97"), "a" + bad);          // cut sequence
  EXPECT_EQ(LineText("\xC0\xAF"), bad);                 // overlong form
  EXPECT_EQ(LineText("\xED\xA0\x80x"), bad + "x");      // surrogate
  // A serial device's line that is not UTF-8 is read in the system code
  // page; one that is UTF-8 stays as it is.
  EXPECT_EQ(SerialLineText("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(SerialLineText("\xE6\x97\xA5"), "\xE6\x97\xA5");
  EXPECT_EQ(SerialLineText(std::string("\x93\xFA\0\x41", 4)), "\xE6\x97\xA5");
  EXPECT_EQ(SerialLineText("a\xFF" "b"), "a" + bad + "b");  // not CP932 either
  EXPECT_TRUE(SameName("com3", "COM3"));
  EXPECT_FALSE(SameName("COM3", "COM31"));
}

}  // namespace
