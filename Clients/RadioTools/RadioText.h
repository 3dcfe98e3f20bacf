// The text forms of the radio tools that need no window: the frame dump
// of the AT dialog, the TDCP command history, the value conversions of
// the settings editor, and what a text CP932 cannot hold is refused for.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace radiotools {

// The tools store nothing on the server: a text they send (data, TDCP
// commands, parameters) goes to a module. The refusal box says so
// (castra::ui::RefuseOutsideCp932's Use).
inline constexpr const char* NotForDeviceText = "この文字は XBee デバイスに送信できません。";

// The dump of a frame given as hex digits: " length = n bytes", an empty
// line, then per run of 8 bytes a line of the indexes and hex bytes and a
// line of the printable characters. A last odd digit is ignored; at most
// 256 bytes are dumped. A pair that is no hex reads as 0.
QString DumpFrame(const QString& Hex);

// The last 100 TDCP commands sent: a ring with a write position and a
// browse position (both 0 at start).
class TTdcpHistory {
 public:
  static constexpr int Size = 100;
  // Stores Command at the next write position and browses there.
  void Add(const QString& Command);
  // "<<" and ">>": the text at the previous or next position ("" if none).
  QString Previous();
  QString Next();

 private:
  std::array<QString, Size> FItems;
  int FWrite = 0;
  int FBrowse = 0;
};

// Whether an AT command sent to a module changes it: one with a parameter
// writes the register it names; one without reads it, but for the
// commands the modules run as actions without a value (AC apply changes,
// WR write to memory, FR software reset, NR network reset, RE restore
// defaults, DA leave the network, SI sleep at once, CB the commissioning
// button). Letters in either case.
bool AtCommandChanges(const QString& Command, const QString& Parameter);

// Text as a hexadecimal number of at most MaxDigits digits (leading zeros
// count); empty when it is empty, too long or holds another character.
std::optional<std::uint64_t> ParseHex(const QString& Text, int MaxDigits = 16);
// Whether Text is a valid value of a hex edit: hex digits, at most
// MaxDigits of them; an empty text is valid unless EmptyInvalid.
bool IsHexText(const QString& Text, int MaxDigits, bool EmptyInvalid);
// Value in upper-case hex with at least Digits digits.
QString HexDigits(std::uint64_t Value, int Digits);

// The supply voltage: the module counts in steps of 1200/1024 mV. Both
// directions round to the nearest integer, a half to the even neighbour
// (0x20 steps = 37.5 mV shows 38 mV, 0x60 steps = 112.5 mV shows 112 mV).
// A millivolt value never lands on a half step the other way (1024 * m is
// never an odd multiple of 600).
std::int64_t MillivoltsFromSteps(std::int64_t Steps);
std::int64_t StepsFromMillivolts(std::int64_t Millivolts);

}  // namespace radiotools
