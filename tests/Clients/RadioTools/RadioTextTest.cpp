// The radio tools' texts without a window: the frame dump, the TDCP
// history ring, hex input and the supply voltage's rounding.
#include <gtest/gtest.h>

#include "Clients/RadioTools/RadioText.h"

using namespace radiotools;

TEST(RadioText, DumpFrameShowsRunsOfEightBytes) {
  struct TCase {
    const char* Name;
    QString Hex;
    QString Dump;
  };
  const TCase cases[] = {
      {"no byte", "", " length = 0 bytes\n\n"},
      // A last odd digit is ignored.
      {"three digits: one byte", "41F", " length = 1 bytes\n\n data[00]-[00] 41\n" + QString(14, ' ') + "  A\n"},
      {"nine bytes: a run of eight and one, unprintables blank",
       "7E000A0801414243440D",
       " length = 10 bytes\n\n data[00]-[07] 7E 00 0A 08 01 41 42 43\n" + QString(14, ' ') + "  ~" +
           QString(12, ' ') + "  A  B  C\n data[08]-[09] 44 0D\n" + QString(14, ' ') + "  D   \n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DumpFrame(c.Hex), c.Dump);
  }
  // At most 256 bytes.
  const QString big = DumpFrame(QString("AB").repeated(300));
  EXPECT_TRUE(big.startsWith(" length = 256 bytes\n"));
  EXPECT_TRUE(big.contains(" data[F8]-[FF]"));
  EXPECT_FALSE(big.contains(" data[100]"));
}

TEST(RadioText, TheHistoryKeepsTheLastHundredCommands) {
  TTdcpHistory history;
  EXPECT_EQ(history.Previous(), "");  // nothing stored yet
  TTdcpHistory h;
  for (int i = 1; i <= 101; ++i) h.Add(QString("cmd%1").arg(i));
  // "<<" right after a send shows the command before it.
  EXPECT_EQ(h.Previous(), "cmd100");
  EXPECT_EQ(h.Next(), "cmd101");
  // Going back 99 more from the newest: the 101st send overwrote the first.
  QString oldest;
  for (int i = 0; i < 99; ++i) oldest = h.Previous();
  EXPECT_EQ(oldest, "cmd2");
  EXPECT_EQ(h.Previous(), "cmd101");  // the ring wraps
}

TEST(RadioText, HexInputIsCheckedByDigitsAndLength) {
  struct TCase {
    QString Text;
    int MaxDigits;
    bool EmptyInvalid;
    bool Valid;
  };
  const TCase cases[] = {
      {"", 16, false, true},
      {"", 16, true, false},
      {"0123456789abcDEF", 16, false, true},
      {"12345678901234567", 16, false, false},  // more than 64 bits
      {QString("F").repeated(32), 32, false, true},  // a 128-bit key
      {QString("F").repeated(33), 32, false, false},
      {"12G4", 16, false, false},
      {"12 4", 16, false, false},
      {"-1", 16, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    EXPECT_EQ(IsHexText(c.Text, c.MaxDigits, c.EmptyInvalid), c.Valid);
  }
  EXPECT_EQ(ParseHex("FFFFFFFFFFFFFFFF"), std::optional<std::uint64_t>(~std::uint64_t{0}));
  EXPECT_FALSE(ParseHex("10000000000000000"));
  EXPECT_FALSE(ParseHex(""));
  EXPECT_EQ(HexDigits(3, 8), "00000003");
  EXPECT_EQ(HexDigits(0x1ABCD, 4), "1ABCD");  // at least the digits asked for
}

// Steps of 1200/1024 mV: a step count of 32 mod 64 lands on a half
// millivolt, which goes to the even neighbour.
TEST(RadioText, SupplyVoltageRoundsHalvesToEven) {
  struct TCase {
    std::int64_t Steps, Millivolts;
  };
  const TCase halves[] = {
      {0x20, 38},     // 37.5
      {0x60, 112},    // 112.5
      {0xA0, 188},    // 187.5
      {0xC20, 3638},  // 3637.5
      {0xC60, 3712},  // 3712.5
  };
  for (const TCase& c : halves) EXPECT_EQ(MillivoltsFromSteps(c.Steps), c.Millivolts) << c.Steps;
  EXPECT_EQ(MillivoltsFromSteps(0x21), 39);  // 38.67
  EXPECT_EQ(MillivoltsFromSteps(0x1F), 36);  // 36.33
  EXPECT_EQ(MillivoltsFromSteps(0), 0);
  // Back to steps: 3638 mV is 3104.4 steps, 3637 mV 3103.57.
  EXPECT_EQ(StepsFromMillivolts(3638), 3104);
  EXPECT_EQ(StepsFromMillivolts(3637), 3104);
  EXPECT_EQ(StepsFromMillivolts(2700), 2304);
  // A value read and shown comes back as the same steps.
  for (std::int64_t steps = 0; steps <= 0xFFFF; ++steps) {
    ASSERT_EQ(StepsFromMillivolts(MillivoltsFromSteps(steps)), steps) << steps;
  }
}
