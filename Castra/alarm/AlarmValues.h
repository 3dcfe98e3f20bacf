// The value forms of the alarm devices: the signal state byte and its eight
// elements, switch texts, IPv4 addresses as 32-bit values, the device clock
// value and the 32-byte message field.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace castra::alarm {

// One lamp or buzzer of the signal state byte.
struct TSignalElement {
  const char* Name;
  std::uint8_t Mask;
};

// The eight elements in the order requests and replies list them: Red,
// Yellow, Green, BlinkingRed, BlinkingYellow, BlinkingGreen, Beep1, Beep2.
const std::array<TSignalElement, 8>& SignalElements();

// "ON" is true and "OFF" false, letter case counting; any other text (the
// empty one too) raises EJobAbort "illeagal alarm value".
bool ValidateSWVal(std::string_view Text);
const char* SwitchText(bool On);

// "a.b.c.d" as a 32-bit value, a in the most significant byte: the texts
// before the first ".", between the dots and after the third "." are each
// trimmed and read as a whole number (decimal, or "$" and up to eight
// hexadecimal digits), and each gives its low 8 bits; a part that does not
// read raises EJobAbort "'<part>' is not a valid integer value". A missing
// "." leaves an empty part, which does not read.
std::uint32_t ConvStrIPv4Addr(std::string_view Text);
// The four bytes, most significant first, as decimals joined by ".".
std::string ConvIPv4AddrStr(std::uint32_t Value);

// The device clock: seconds from 1900-01-01 00:00:00 to the local time
// Local, minus nine hours, in 32 bits.
std::uint32_t DeviceClockValue(const std::tm& Local);

// The message field of a device: the text in CP932, cut to at most 32
// bytes at a character boundary (a double-byte character is never split)
// and padded with blanks to exactly 32 bytes. A character CP932 lacks
// raises EJobAbort naming its code, rather than reach the device as "?".
std::string MessageBytes(std::string_view Utf8Text);

}  // namespace castra::alarm
