/*
 * Turns request texts, times and messages into the bytes and numbers the alarm devices use, and
 * some of them back. The functions keep no state between calls, and a text that has no valid form
 * raises EJobAbort.
 */
#include "Castra/alarm/AlarmValues.h"

#include "Castra/core/JobAbort.h"
#include "kovel/Calendar.h"
#include "kovel/IntText.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra::alarm {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day last. For
  // 1970-01-01, y = 1969 gives era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Bytes 0xA1 to 0xDF lie between the two ranges because they are single-byte katakana in CP932.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

const std::array<TSignalElement, 8>& SignalElements() {
  // The listing order is not the bit order: the blinking lamps come before the beeps but hold the
  // higher bits. Callers must use Mask, not the index.
  static const std::array<TSignalElement, 8> elements = {{
      {"Red", 0x01},
      {"Yellow", 0x02},
      {"Green", 0x04},
      {"BlinkingRed", 0x20},
      {"BlinkingYellow", 0x40},
      {"BlinkingGreen", 0x80},
      {"Beep1", 0x08},
      {"Beep2", 0x10},
  }};
  return elements;
}

bool ValidateSWVal(std::string_view Text) {
  if (Text == "ON") return true;
  if (Text == "OFF") return false;
  throw EJobAbort("illeagal alarm value");
}

const char* SwitchText(bool On) { return On ? "ON" : "OFF"; }

std::uint32_t ConvStrIPv4Addr(std::string_view Text) {
  std::uint32_t value = 0;
  std::string_view rest = Text;
  for (int part = 0; part < 4; ++part) {
    std::string_view piece;
    if (part < 3) {
      std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) {
        piece = {};  // the part a missing dot leaves empty
        rest = {};
      } else {
        piece = rest.substr(0, dot);
        rest = rest.substr(dot + 1);
      }
    } else {
      // The last part takes all that remains, so "1.2.3.4.5" fails on "4.5".
      piece = rest;
    }
    const std::int32_t n = kovel::ReadInt32Or<EJobAbort>(kovel::XmtTrim(piece), kovel::TIntGrammar::Dollar);
    value |= static_cast<std::uint32_t>(n & 0xFF) << (8 * (3 - part));
  }
  return value;
}

std::string ConvIPv4AddrStr(std::uint32_t Value) {
  return std::to_string(Value >> 24 & 0xFF) + "." + std::to_string(Value >> 16 & 0xFF) + "." +
         std::to_string(Value >> 8 & 0xFF) + "." + std::to_string(Value & 0xFF);
}

std::uint32_t DeviceClockValue(const std::tm& Local) {
  const kovel::TCalendar c = kovel::TCalendar::FromTm(Local);
  const std::int64_t days = DaysFromCivil(c.Year, static_cast<unsigned>(c.Month), static_cast<unsigned>(c.Day)) -
                            DaysFromCivil(1900, 1, 1);
  // The sum is 64-bit and is reduced modulo 2^32 by the cast. Local time 1970-01-01 09:00:00 gives
  // 25567 * 86400 = 2208988800.
  const std::int64_t seconds = days * 86400 + c.Hour * 3600 + c.Minute * 60 + c.Second - 32400;
  return static_cast<std::uint32_t>(seconds);
}

std::string MessageBytes(std::string_view Utf8Text) {
  std::string text;
  if (std::string why = platform::Utf8ToCp932OrWhy(Utf8Text, text, "the message"); !why.empty()) throw EJobAbort(why);
  std::string field;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t width =
        IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    // After 31 single bytes a double-byte character would need 33, so it is dropped whole and one
    // blank fills the field.
    if (field.size() + width > 32) break;
    field.append(text, i, width);
    i += width;
  }
  field.resize(32, ' ');
  return field;
}

}  // namespace castra::alarm
